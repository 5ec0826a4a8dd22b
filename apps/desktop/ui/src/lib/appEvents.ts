import { useEffect, useLayoutEffect, useRef } from "react";

/** "send": send the request in the active editor; "save": save the active editor. */
export type AppEventName = "send" | "save";

const target = new EventTarget();

export function emitAppEvent(name: AppEventName): void {
  target.dispatchEvent(new Event(name));
}

/** Subscribes while the component is mounted; always calls the handler of the latest render. */
export function useAppEvent(name: AppEventName, handler: () => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const listener = () => latest.current();
    target.addEventListener(name, listener);
    return () => target.removeEventListener(name, listener);
  }, [name]);
}

/** For code outside components (tests, the menu): subscribe and get the unsubscribe function. */
export function onAppEvent(name: AppEventName, handler: () => void): () => void {
  const listener = () => handler();
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}
