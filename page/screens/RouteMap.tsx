// The route map: the switch drawn as a metro map. Each PC is a coloured line
// from its disc, each monitor a station; the PC a monitor shows runs as a
// route into that station, idle PCs keep a faded stub. A box and a dotted
// line mark the keyboard-mouse focus. Clicks on a PC or a monitor are
// reported to the owner; the map itself changes nothing. `st` is the switch
// state it draws (model/switch.ts).
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentProps,
  type ReactNode,
} from "react";
// Konva's core (stage, layer, group, tween) and only the shapes the map draws:
// the full build adds the transformer, paths, text paths and filters, and
// react-konva's main entry imports the full build.
import Konva from "konva/lib/Core";
import "konva/lib/shapes/Circle";
import type { Line as LineNode } from "konva/lib/shapes/Line";
import "konva/lib/shapes/Line";
import "konva/lib/shapes/Rect";
import "konva/lib/shapes/Text";
import { Circle, Group, Layer, Line, Rect, Stage, Text } from "react-konva/lib/ReactKonvaCore";
import { pcList, type BoardConfig } from "../model/settings.ts";
import { followCaption, kmTargetPc, monitors, type Monitor, type SwitchState } from "../model/switch.ts";
import { pageFontsReady } from "./pageFonts.ts";
import {
  legibleSize,
  narrow,
  narrowBelow,
  narrowFocusPlaces,
  narrowPcPlaces,
  narrowRoutePoints,
  narrowStationPlaces,
  narrowStubPlaces,
  polylineLength,
  routePoints,
  wide,
  wideFocusPlaces,
  widePcPlaces,
  wideScale,
  wideStationPlaces,
  wideStubPlaces,
  type LinePlace,
  type StubPlaces,
} from "./routeGeometry.ts";

/** A CSS custom property of the document's root element, trimmed ("" when unset). */
export function readToken(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

/** The colour of PC n's line. */
export function lineColor(pc: number): string {
  return readToken(`--line-${pc}`);
}

export const mapFont = "'Noto Sans KR', sans-serif";

export function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

type KonvaEvent = Konva.KonvaEventObject<Event>;
type PointerHandler = (event: KonvaEvent) => void;

/** Hover handler that sets (true) or clears (false) the pointer cursor. */
function pointer(on: boolean): PointerHandler {
  return (event) => {
    const container = event.target.getStage()?.container();
    if (container) container.style.cursor = on ? "pointer" : "";
  };
}

/** A group that reports a click or a tap once, with the pointer cursor on hover. */
function Hotspot({ onPress, pointer, children }: { onPress: () => void; pointer: (on: boolean) => PointerHandler; children: ReactNode }) {
  return (
    <Group onClick={onPress} onTap={onPress} onMouseEnter={pointer(true)} onMouseLeave={pointer(false)}>
      {children}
    </Group>
  );
}

/** The faded stub of an idle PC: its line and the end bar across it. */
function IdleStub({ line, bar, color }: StubPlaces & { color: string }) {
  return (
    <Group opacity={0.25}>
      <Line {...line} stroke={color} lineCap="round" />
      <Line {...bar} stroke={color} lineCap="round" />
    </Group>
  );
}

/** The dotted line from the keyboard-mouse box to the focused PC. */
function FocusLine(props: LinePlace & { stroke: string }) {
  return <Line {...props} lineCap="round" lineJoin="round" />;
}

// Raised once the page's fonts are ready: texts keyed by it are built anew,
// so Konva measures them again with the font that has since arrived.
const FontEpoch = createContext(0);

function MapText(props: ComponentProps<typeof Text>) {
  const epoch = useContext(FontEpoch);
  return <Text key={epoch} fontFamily={mapFont} {...props} />;
}

export interface AnimatedRouteProps {
  points: number[];
  stroke: string;
  width: number;
}

/** One route line, drawn on from its PC end once, when it is created. */
export function AnimatedRoute({ points, stroke, width }: AnimatedRouteProps) {
  const ref = useRef<LineNode>(null);
  const created = useRef(points);
  useEffect(() => {
    const node = ref.current;
    if (!node || prefersReducedMotion()) return;
    const length = polylineLength(created.current);
    node.dash([length, length]);
    node.dashOffset(length);
    const tween = new Konva.Tween({
      node,
      duration: 0.5,
      dashOffset: 0,
      easing: Konva.Easings.StrongEaseOut,
      onFinish: () => node.dash([]),
    });
    tween.play();
    return () => tween.destroy();
  }, []);
  return <Line ref={ref} points={points} stroke={stroke} strokeWidth={width} lineCap="round" lineJoin="round" />;
}

interface Colors {
  ink: string;
  mute: string;
  paper: string;
}

function readColors(): Colors {
  return { ink: readToken("--ink"), mute: readToken("--mute"), paper: readToken("--paper") };
}

export interface RouteMapProps {
  st: SwitchState;
  cfg: BoardConfig;
  fiveV: readonly boolean[];
  onPcClick: (pc: number) => void;
  onMonClick: (monitor: Monitor) => void;
}

function kmCaption(st: SwitchState): string {
  return st.km.mode === "follow" ? followCaption(st.km.mon) : `직접 지정 · PC${st.km.pc}`;
}

export function RouteMap({ st, cfg, fiveV, onPcClick, onMonClick }: RouteMapProps) {
  const wrapper = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number>(wide.width);
  const [fontEpoch, setFontEpoch] = useState(0);

  useLayoutEffect(() => {
    const element = wrapper.current;
    if (!element) return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[0];
      if (entry) setWidth(entry.contentRect.width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    let mounted = true;
    void pageFontsReady().then(() => {
      if (mounted) setFontEpoch((n) => n + 1);
    });
    return () => {
      mounted = false;
    };
  }, []);

  const km = kmTargetPc(st);
  const kmLabel = kmCaption(st);
  const lock = { A: cfg.lockA, B: cfg.lockB };
  const onAir = (pc: number) => pc === st.a || pc === st.b;

  const common: DrawingProps = { st, lock, fiveV, km, kmLabel, onAir, onPcClick, onMonClick, pointer };
  const drawing =
    width < narrowBelow ? <NarrowDrawing width={width} {...common} /> : <WideDrawing scale={wideScale(width)} {...common} />;

  return (
    <div ref={wrapper}>
      <FontEpoch.Provider value={fontEpoch}>{drawing}</FontEpoch.Provider>
    </div>
  );
}

/** What both layouts get from `RouteMap`, worked out once per render. */
interface DrawingProps {
  st: SwitchState;
  lock: Record<Monitor, number>;
  fiveV: readonly boolean[];
  /** The PC that has the keyboard-mouse focus. */
  km: number;
  kmLabel: string;
  onAir: (pc: number) => boolean;
  onPcClick: (pc: number) => void;
  onMonClick: (monitor: Monitor) => void;
  pointer: (on: boolean) => PointerHandler;
}

/** The fixed 820 by 520 drawing, scaled to fit. */
function WideDrawing({ scale, st, lock, fiveV, km, kmLabel, onAir, onPcClick, onMonClick, pointer }: DrawingProps & { scale: number }) {
  const small = (size: number) => legibleSize(size, scale);
  const { ink, mute, paper } = readColors();
  const shown = { A: st.a, B: st.b };
  const focus = wideFocusPlaces(km);
  return (
    <Stage key="wide" width={wide.width * scale} height={wide.height * scale} scaleX={scale} scaleY={scale}>
      <Layer>
        {pcList.filter((pc) => !onAir(pc)).map((pc) => (
          <IdleStub key={`stub-${pc}`} {...wideStubPlaces(pc)} color={lineColor(pc)} />
        ))}
        {monitors.map((m) => (
          <AnimatedRoute key={`${m}-${shown[m]}`} points={routePoints(shown[m], m)} stroke={lineColor(shown[m])} width={wide.routeWidth} />
        ))}
        <FocusLine {...focus.line} stroke={ink} />
        <Group {...focus.at}>
          <Rect {...focus.box} fill={paper} stroke={ink} />
          <MapText {...focus.title} text="키보드·마우스" fontStyle="900" fill={ink} />
          <MapText {...focus.caption} fontSize={small(focus.caption.fontSize)} text={kmLabel} fill={mute} />
        </Group>
        {pcList.map((pc) => {
          const at = widePcPlaces(pc);
          const signal = fiveV[pc - 1] ? "+5V 감지" : "신호 없음";
          return (
            <Hotspot key={`pc-${pc}`} onPress={() => onPcClick(pc)} pointer={pointer}>
              {pc === km && <Circle {...at.ring} stroke={ink} />}
              <Circle {...at.disc} fill={lineColor(pc)} />
              <MapText {...at.number} align="center" text={String(pc)} fontStyle="bold" fill={paper} />
              <MapText {...at.name} text={`PC${pc}`} fontStyle="900" fill={onAir(pc) ? ink : mute} />
              <MapText {...at.signal} fontSize={small(at.signal.fontSize)} text={`HDMI 입력 ${pc} · ${signal}`} fill={mute} />
              <Rect {...at.hit} opacity={0} />
            </Hotspot>
          );
        })}
        {monitors.map((m, i) => {
          const at = wideStationPlaces(m);
          const pc = shown[m];
          return (
            <Hotspot key={`mon-${m}`} onPress={() => onMonClick(m)} pointer={pointer}>
              <Circle {...at.station} fill={paper} stroke={ink} />
              <MapText {...at.name} text={`모니터 ${m}`} fontStyle="900" fill={ink} />
              <MapText {...at.output} fontSize={small(at.output.fontSize)} text={`HDMI 출력 ${i + 1}`} fill={mute} />
              <Circle {...at.shownDisc} fill={lineColor(pc)} />
              <MapText {...at.shownNumber} align="center" text={String(pc)} fontStyle="bold" fill={paper} />
              <MapText {...at.shownName} text={`PC${pc}`} fontStyle="900" fill={ink} />
              {lock[m] > 0 && (
                <Group {...at.lockAt}>
                  <Rect {...at.lockBox} fill={ink} />
                  <MapText {...at.lockText} align="center" text="고정" fontStyle="bold" fill={paper} />
                </Group>
              )}
              <Rect {...at.hit} opacity={0} />
            </Hotspot>
          );
        })}
      </Layer>
    </Stage>
  );
}

/** The drawing for narrow containers, at their width: PCs across the top, monitors below. */
function NarrowDrawing({ width, st, lock, fiveV, km, kmLabel, onAir, onPcClick, onMonClick, pointer }: DrawingProps & { width: number }) {
  const { ink, mute, paper } = readColors();
  const shown = { A: st.a, B: st.b };
  const focus = narrowFocusPlaces(width, km);
  return (
    <Stage key="narrow" width={width} height={narrow.height}>
      <Layer>
        {pcList.filter((pc) => !onAir(pc)).map((pc) => (
          <IdleStub key={`stub-${pc}`} {...narrowStubPlaces(width, pc)} color={lineColor(pc)} />
        ))}
        {monitors.map((m) => (
          <AnimatedRoute
            key={`${m}-${shown[m]}`}
            points={narrowRoutePoints(width, shown[m], m)}
            stroke={lineColor(shown[m])}
            width={narrow.routeWidth}
          />
        ))}
        <FocusLine {...focus.line} stroke={ink} />
        <Group {...focus.at}>
          <Rect {...focus.box} fill={paper} stroke={ink} />
          <MapText {...focus.title} align="center" text="키보드·마우스" fontStyle="900" fill={ink} />
          <MapText {...focus.caption} align="center" text={kmLabel} fill={mute} />
        </Group>
        {pcList.map((pc) => {
          const at = narrowPcPlaces(width, pc);
          const powered = fiveV[pc - 1] === true;
          return (
            <Hotspot key={`pc-${pc}`} onPress={() => onPcClick(pc)} pointer={pointer}>
              {pc === km && <Circle {...at.ring} stroke={ink} />}
              <Circle {...at.disc} fill={lineColor(pc)} opacity={powered ? 1 : 0.5} />
              <MapText {...at.number} align="center" text={String(pc)} fontStyle="900" fill={paper} />
              <MapText {...at.name} align="center" text={`PC${pc}`} fontStyle="900" fill={onAir(pc) ? ink : mute} />
              <MapText {...at.signal} align="center" text={powered ? "+5V" : "신호 없음"} fill={mute} />
            </Hotspot>
          );
        })}
        {monitors.map((m) => {
          const at = narrowStationPlaces(width, m);
          return (
            <Hotspot key={`mon-${m}`} onPress={() => onMonClick(m)} pointer={pointer}>
              <Circle {...at.station} fill={paper} stroke={ink} />
              <MapText {...at.name} align="center" text={`모니터 ${m}`} fontStyle="900" fill={ink} />
              <MapText
                {...at.shown}
                align="center"
                text={`← PC${shown[m]}${lock[m] > 0 ? " · 고정" : ""}`}
                fontStyle="bold"
                fill={ink}
              />
            </Hotspot>
          );
        })}
      </Layer>
    </Stage>
  );
}
