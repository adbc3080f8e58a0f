// Test harness page: mounts any component of the page with props given by a
// browser test (see tests/browser/browser.ts). Built only for the browser
// tests, never into the release page.
import { StrictMode, createElement, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
// Konva's core only, as the page imports it: a shape the map draws but does
// not import would be missing here too.
import Konva from "konva/lib/Core";
import "../../../page/style.css";

type Props = Record<string, unknown>;

export interface MountOptions {
  /** Props that become recording callbacks; their calls land in __calls[name]. */
  callbacks?: string[];
  /** callback name -> prop name: a call of the callback also re-renders with
   *  its first argument as that prop, as a controlling parent would. */
  controlled?: Record<string, string>;
  /** Width in px of the element that holds the component (default: auto). */
  width?: number;
}

interface HarnessWindow {
  __mount(module: string, exportName: string, props: Props, options?: MountOptions): Promise<void>;
  __setProps(patch: Props): void;
  __setWidth(width: number | null): void;
  __unmount(): void;
  __calls: Record<string, unknown[][]>;
  __ready: boolean;
  /** The page's Konva, so tests can read the drawn nodes (Konva.stages). */
  __Konva: typeof Konva;
}

const modules = import.meta.glob<Record<string, unknown>>([
  "../../../page/**/*.tsx",
  "!../../../page/**/*.test.tsx",
  "!../../../page/main.tsx",
  // Test harnesses: components of the browser tests that wrap a page component
  // with what plain-data props cannot carry (devices, state); mounted by
  // their path, e.g. "../panel.harness".
  "../*.harness.tsx",
]);

const win = window as unknown as HarnessWindow;
const host = document.getElementById("root")!;
let root: Root | null = null;
let current: { component: ComponentType<Props>; props: Props } | null = null;

// Renders synchronously when a test asks, so the DOM is settled when
// page.evaluate returns; from inside React's own event handlers it renders
// the ordinary way.
function render(sync: boolean): void {
  if (!root || !current) return;
  const element = createElement(StrictMode, null, createElement(current.component, current.props));
  if (sync) flushSync(() => root!.render(element));
  else root.render(element);
}

function moduleKey(name: string): string {
  const base = name.startsWith("../") ? name : `../../../page/${name}`;
  const key = `${base.replace(/\.tsx$/, "")}.tsx`;
  if (!(key in modules)) throw new Error(`no page module ${name}`);
  return key;
}

win.__calls = {};

win.__mount = async (module, exportName, props, options = {}) => {
  const loaded = await modules[moduleKey(module)]!();
  const component = loaded[exportName] as ComponentType<Props> | undefined;
  if (typeof component !== "function" && typeof component !== "object") {
    throw new Error(`${module} has no component ${exportName}`);
  }
  win.__unmount();
  const withCallbacks: Props = { ...props };
  for (const name of options.callbacks ?? []) {
    win.__calls[name] = [];
    withCallbacks[name] = (...args: unknown[]) => {
      win.__calls[name]!.push(args);
      const target = options.controlled?.[name];
      if (target && current) {
        current = { ...current, props: { ...current.props, [target]: args[0] } };
        render(false);
      }
    };
  }
  win.__setWidth(options.width ?? null);
  root = createRoot(host);
  current = { component: component as ComponentType<Props>, props: withCallbacks };
  render(true);
};

win.__setProps = (patch) => {
  if (!current) throw new Error("nothing mounted");
  current = { ...current, props: { ...current.props, ...patch } };
  render(true);
};

win.__setWidth = (width) => {
  host.style.width = width === null ? "" : `${width}px`;
};

win.__unmount = () => {
  root?.unmount();
  root = null;
  current = null;
};

win.__Konva = Konva;
win.__ready = true;
