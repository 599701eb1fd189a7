// Gathers events and hands them over once per animation frame, in arrival
// order, so a burst of streamed tokens costs one render per frame.
import { useCallback, useEffect, useRef } from "react";

export function useFrameBatch<T>(flush: (items: T[]) => void): (item: T) => void {
  const queue = useRef<T[]>([]);
  const frame = useRef<number | null>(null);
  const handler = useRef(flush);
  handler.current = flush;

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  return useCallback((item: T) => {
    queue.current.push(item);
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const items = queue.current;
      queue.current = [];
      handler.current(items);
    });
  }, []);
}
