// The route map: the switch drawn as a metro map. Each PC is a coloured line
// from its disc, each monitor a station; the PC a monitor shows runs as a
// route into that station, idle PCs keep a faded stub. A box and a dotted
// line mark the keyboard-mouse focus. Clicks on a PC or a monitor are
// reported to the owner; the map itself changes nothing.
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
import Konva from "konva";
import { Circle, Group, Layer, Line, Rect, Stage, Text } from "react-konva";
import { pcList, type BoardConfig } from "../model/settings";
import { followCaption, kmTargetPc, monitors, type Monitor, type SwitchState } from "../model/switch";
import {
  legibleSize,
  narrow,
  narrowBelow,
  narrowPcX,
  narrowRoutePoints,
  narrowStationX,
  polylineLength,
  routePoints,
  wide,
  wideScale,
  widePcY,
  wideStationY,
} from "./routeGeometry";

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
function IdleStub({ line, bar, color, width, barWidth }: { line: number[]; bar: number[]; color: string; width: number; barWidth: number }) {
  return (
    <Group opacity={0.25}>
      <Line points={line} stroke={color} strokeWidth={width} lineCap="round" />
      <Line points={bar} stroke={color} strokeWidth={barWidth} lineCap="round" />
    </Group>
  );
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
  const ref = useRef<Konva.Line>(null);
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
    document.fonts?.ready.then(() => {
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
    width < narrowBelow ? <RouteMapNarrow w={width} {...common} /> : <WideDrawing s={wideScale(width)} {...common} />;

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

/** The fixed 820 by 520 drawing, scaled by `s`. */
function WideDrawing({ s, st, lock, fiveV, km, kmLabel, onAir, onPcClick, onMonClick, pointer }: DrawingProps & { s: number }) {
  const small = (size: number) => legibleSize(size, s);
  const { ink, mute, paper } = readColors();
  const shown = { A: st.a, B: st.b };
  const yK = widePcY(km);
  return (
    <Stage key="wide" width={wide.width * s} height={wide.height * s} scaleX={s} scaleY={s}>
      <Layer>
        {pcList.filter((pc) => !onAir(pc)).map((pc) => {
          const y = widePcY(pc);
          return (
            <IdleStub
              key={`stub-${pc}`}
              line={[wide.pcX, y, 330, y]}
              bar={[330, y - 11, 330, y + 11]}
              color={lineColor(pc)}
              width={10}
              barWidth={6}
            />
          );
        })}
        {monitors.map((m) => (
          <AnimatedRoute key={`${m}-${shown[m]}`} points={routePoints(shown[m], m)} stroke={lineColor(shown[m])} width={12} />
        ))}
        <Line
          points={[300, 478, 18, 478, 18, yK, 27, yK]}
          stroke={ink}
          strokeWidth={3}
          dash={[1, 8]}
          lineCap="round"
          lineJoin="round"
        />
        <Group x={300} y={458}>
          <Rect width={210} height={40} cornerRadius={20} fill={paper} stroke={ink} strokeWidth={3} />
          <MapText x={18} y={7} text="키보드·마우스" fontSize={14} fontStyle="900" fill={ink} />
          <MapText x={18} y={23} text={kmLabel} fontSize={small(11)} fill={mute} />
        </Group>
        {pcList.map((pc) => {
          const y = widePcY(pc);
          const signal = fiveV[pc - 1] ? "+5V 감지" : "신호 없음";
          return (
            <Hotspot key={`pc-${pc}`} onPress={() => onPcClick(pc)} pointer={pointer}>
              {pc === km && <Circle x={wide.pcX} y={y} radius={23} stroke={ink} strokeWidth={3} />}
              <Circle x={wide.pcX} y={y} radius={17} fill={lineColor(pc)} />
              <MapText x={38} y={y - 9} width={20} align="center" text={String(pc)} fontSize={18} fontStyle="bold" fill={paper} />
              <MapText x={76} y={y - 40} text={`PC${pc}`} fontSize={18} fontStyle="900" fill={onAir(pc) ? ink : mute} />
              <MapText x={128} y={y - 35} text={`HDMI 입력 ${pc} · ${signal}`} fontSize={small(12)} fill={mute} />
              <Rect x={76} y={y - 18} width={260} height={36} opacity={0} />
            </Hotspot>
          );
        })}
        {monitors.map((m, i) => {
          const yM = wideStationY(m);
          const p = shown[m];
          return (
            <Hotspot key={`mon-${m}`} onPress={() => onMonClick(m)} pointer={pointer}>
              <Circle x={wide.stationX} y={yM} radius={22} fill={paper} stroke={ink} strokeWidth={8} />
              <MapText x={676} y={yM - 30} text={`모니터 ${m}`} fontSize={22} fontStyle="900" fill={ink} />
              <MapText x={676} y={yM - 2} text={`HDMI 출력 ${i + 1}`} fontSize={small(12)} fill={mute} />
              <Circle x={686} y={yM + 28} radius={10} fill={lineColor(p)} />
              <MapText x={676} y={yM + 21} width={20} align="center" text={String(p)} fontSize={12} fontStyle="bold" fill={paper} />
              <MapText x={702} y={yM + 21} text={`PC${p}`} fontSize={14} fontStyle="900" fill={ink} />
              {lock[m] > 0 && (
                <Group x={748} y={yM + 18}>
                  <Rect width={44} height={20} cornerRadius={10} fill={ink} />
                  <MapText x={0} y={4} width={44} align="center" text="고정" fontSize={12} fontStyle="bold" fill={paper} />
                </Group>
              )}
              <Rect x={618} y={yM - 36} width={180} height={80} opacity={0} />
            </Hotspot>
          );
        })}
      </Layer>
    </Stage>
  );
}

export interface RouteMapNarrowProps extends DrawingProps {
  w: number;
}

/** The map for narrow containers: PCs across the top, monitors below. */
export function RouteMapNarrow({ w, st, lock, fiveV, km, kmLabel, onAir, onPcClick, onMonClick, pointer }: RouteMapNarrowProps) {
  const { ink, mute, paper } = readColors();
  const shown = { A: st.a, B: st.b };
  const xK = narrowPcX(w, km);
  const y = narrow.pcY;
  return (
    <Stage key="narrow" width={w} height={narrow.height}>
      <Layer>
        {pcList.filter((pc) => !onAir(pc)).map((pc) => {
          const x = narrowPcX(w, pc);
          return (
            <IdleStub
              key={`stub-${pc}`}
              line={[x, y, x, 170]}
              bar={[x - 10, 170, x + 10, 170]}
              color={lineColor(pc)}
              width={9}
              barWidth={5}
            />
          );
        })}
        {monitors.map((m) => (
          <AnimatedRoute key={`${m}-${shown[m]}`} points={narrowRoutePoints(w, shown[m], m)} stroke={lineColor(shown[m])} width={10} />
        ))}
        <Line
          points={[w / 2, 416, 8, 416, 8, 10, xK, 10, xK, 12]}
          stroke={ink}
          strokeWidth={2.5}
          dash={[1, 7]}
          lineCap="round"
          lineJoin="round"
        />
        <Group x={w / 2 - 95} y={396}>
          <Rect width={190} height={40} cornerRadius={20} fill={paper} stroke={ink} strokeWidth={2.5} />
          <MapText x={0} y={6} width={190} align="center" text="키보드·마우스" fontSize={13} fontStyle="900" fill={ink} />
          <MapText x={0} y={22} width={190} align="center" text={kmLabel} fontSize={11} fill={mute} />
        </Group>
        {pcList.map((pc) => {
          const x = narrowPcX(w, pc);
          const powered = fiveV[pc - 1] === true;
          return (
            <Hotspot key={`pc-${pc}`} onPress={() => onPcClick(pc)} pointer={pointer}>
              {pc === km && <Circle x={x} y={y} radius={22} stroke={ink} strokeWidth={2.5} />}
              <Circle x={x} y={y} radius={16} fill={lineColor(pc)} opacity={powered ? 1 : 0.5} />
              <MapText x={x - 10} y={76} width={20} align="center" text={String(pc)} fontSize={16} fontStyle="900" fill={paper} />
              <MapText x={x - 30} y={22} width={60} align="center" text={`PC${pc}`} fontSize={13} fontStyle="900" fill={onAir(pc) ? ink : mute} />
              <MapText x={x - 34} y={38} width={68} align="center" text={powered ? "+5V" : "신호 없음"} fontSize={11} fill={mute} />
            </Hotspot>
          );
        })}
        {monitors.map((m) => {
          const xM = narrowStationX(w, m);
          return (
            <Hotspot key={`mon-${m}`} onPress={() => onMonClick(m)} pointer={pointer}>
              <Circle x={xM} y={narrow.stationY} radius={18} fill={paper} stroke={ink} strokeWidth={7} />
              <MapText x={xM - 70} y={346} width={140} align="center" text={`모니터 ${m}`} fontSize={17} fontStyle="900" fill={ink} />
              <MapText
                x={xM - 70}
                y={367}
                width={140}
                align="center"
                text={`← PC${shown[m]}${lock[m] > 0 ? " · 고정" : ""}`}
                fontSize={13}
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
