// Gathers events and hands them over once per animation frame, in arrival
// order, so a burst of streamed tokens costs one render per frame. An event
// for which `now` holds (the end of a turn) hands over what waits at once,
// itself included: the answer's last words are then in place in the task that
// brought the end, not a frame or more later.
import { useCallback, useEffect, useRef } from "react";

export function useFrameBatch<T>(flush: (items: T[]) => void, now?: (item: T) => boolean): (item: T) => void {
  const queue = useRef<T[]>([]);
  const frame = useRef<number | null>(null);
  const handler = useRef(flush);
  handler.current = flush;
  const urgent = useRef(now);
  urgent.current = now;

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  return useCallback((item: T) => {
    queue.current.push(item);
    const hand = () => {
      frame.current = null;
      const items = queue.current;
      queue.current = [];
      handler.current(items);
    };
    if (urgent.current?.(item)) {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      hand();
    } else if (frame.current === null) frame.current = requestAnimationFrame(hand);
  }, []);
}
