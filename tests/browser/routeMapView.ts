// Reads the route map's drawing back from its Konva nodes in the harness.
import type { Page } from "playwright-core";

export interface DrawnNode {
  type: string;
  id: number;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  points?: number[];
  radius?: number;
  fill?: string;
  stroke?: string;
  strokeWidth?: number;
  opacity?: number;
  dash?: number[];
  dashOffset?: number;
  text?: string;
  fontSize?: number;
  fontStyle?: string;
  fontFamily?: string;
  align?: string;
  lineCap?: string;
  lineJoin?: string;
  cornerRadius?: number;
  scaleX?: number;
  children?: DrawnNode[];
}

/** The newest stage's tree, with the attributes the map sets. */
export function drawing(page: Page): Promise<DrawnNode> {
  return page.evaluate(() => {
    const konva = (window as unknown as { __Konva: { stages: unknown[] } }).__Konva;
    const stage = konva.stages[konva.stages.length - 1] as { getChildren(): unknown[] } | undefined;
    if (!stage) throw new Error("no stage");
    const keys = [
      "x",
      "y",
      "width",
      "height",
      "points",
      "radius",
      "fill",
      "stroke",
      "strokeWidth",
      "opacity",
      "dash",
      "dashOffset",
      "text",
      "fontSize",
      "fontStyle",
      "fontFamily",
      "align",
      "lineCap",
      "lineJoin",
      "cornerRadius",
      "scaleX",
    ];
    type KNode = { _id: number; attrs: Record<string, unknown>; getClassName(): string; getChildren?: () => KNode[] };
    const dump = (node: KNode): Record<string, unknown> => {
      const out: Record<string, unknown> = { type: node.getClassName(), id: node._id };
      for (const key of keys) if (node.attrs[key] !== undefined) out[key] = node.attrs[key];
      if (node.getChildren) out.children = node.getChildren().map(dump);
      return out;
    };
    return dump(stage as unknown as KNode) as unknown as DrawnNode;
  });
}

/** The layer's children, bottom to top. */
export async function layerItems(page: Page): Promise<DrawnNode[]> {
  const stage = await drawing(page);
  return stage.children![0]!.children!;
}

/** Every text on the map, in drawing order. */
export function texts(node: DrawnNode): string[] {
  return [...(node.text !== undefined ? [node.text] : []), ...(node.children ?? []).flatMap(texts)];
}

/** The size of the stage's element on the page, and where it starts. */
export function stageBox(page: Page) {
  return page.evaluate(() => {
    const box = document.querySelector(".konvajs-content")!.getBoundingClientRect();
    return { x: box.x, y: box.y, width: box.width, height: box.height };
  });
}
