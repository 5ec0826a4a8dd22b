import { type KeyboardEvent, type PointerEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { clampSize, readSplitSize, storeSplitSize } from "./splitSize";

export interface SplitPaneProps {
  /** Names the stored size. */
  id: string;
  /** "row": side by side; "column": stacked. */
  direction: "row" | "column";
  defaultSize: number;
  minSize: number;
  maxSize: number;
  collapsed?: boolean;
  /** The pane whose size is set; the other takes the rest. */
  sizedPane?: "first" | "second";
  /** Accessible name of the separator. */
  label: string;
  handle?: "bar" | "line";
  first: ReactNode;
  second: ReactNode;
}

const keyStep = 16;

export function SplitPane({
  id,
  direction,
  defaultSize,
  minSize,
  maxSize,
  collapsed = false,
  sizedPane = "first",
  label,
  handle = "bar",
  first,
  second,
}: SplitPaneProps) {
  const [state, setState] = useState(() => ({ id, size: readSplitSize(id, defaultSize, minSize, maxSize) }));
  // A new id (the request pane switching layouts) reads its own stored size.
  let size = state.size;
  if (state.id !== id) {
    size = readSplitSize(id, defaultSize, minSize, maxSize);
    setState({ id, size });
  }

  const sign = sizedPane === "first" ? 1 : -1;
  const endDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => endDrag.current?.(), []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    endDrag.current?.();
    const start = direction === "row" ? event.clientX : event.clientY;
    const startSize = size;
    let latest = startSize;
    const move = (e: globalThis.PointerEvent) => {
      const at = direction === "row" ? e.clientX : e.clientY;
      latest = clampSize(startSize + sign * (at - start), minSize, maxSize);
      setState({ id, size: latest });
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      endDrag.current = null;
    };
    // The size is written once per drag, when the pointer is released.
    const release = () => {
      stop();
      storeSplitSize(id, clampSize(latest, minSize, maxSize));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    endDrag.current = stop;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const back = direction === "row" ? "ArrowLeft" : "ArrowUp";
    const forward = direction === "row" ? "ArrowRight" : "ArrowDown";
    let next: number;
    if (event.key === back) next = size - keyStep * sign;
    else if (event.key === forward) next = size + keyStep * sign;
    else if (event.key === "Home") next = minSize;
    else if (event.key === "End") next = maxSize;
    else return;
    event.preventDefault();
    next = clampSize(next, minSize, maxSize);
    setState({ id, size: next });
    storeSplitSize(id, next);
  };

  const sized = { flex: `0 0 ${size}px`, minWidth: 0, minHeight: 0 };
  const rest = { flex: "1 1 0", minWidth: 0, minHeight: 0 };
  return (
    <div className="split" data-direction={direction} data-sized={sizedPane}>
      <div className="split-first" style={sizedPane === "first" ? sized : rest} hidden={collapsed && sizedPane === "first"}>
        {first}
      </div>
      {!collapsed && (
        <div
          className="split-handle"
          data-handle={handle}
          role="separator"
          tabIndex={0}
          aria-label={label}
          aria-orientation={direction === "row" ? "vertical" : "horizontal"}
          aria-valuenow={size}
          aria-valuemin={minSize}
          aria-valuemax={maxSize}
          onPointerDown={onPointerDown}
          onKeyDown={onKeyDown}
        />
      )}
      <div className="split-second" style={sizedPane === "second" ? sized : rest} hidden={collapsed && sizedPane === "second"}>
        {second}
      </div>
    </div>
  );
}
