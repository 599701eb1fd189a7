// The Markdown renderer and its parser are most of the page's script, and the
// page has no answer to show when it starts: they are fetched and parsed when
// the first message is sent (preloadMarkdown), so that they are ready when its
// answer arrives. Until then an answer shows as plain text: its end only, once
// it is long, since a burst of tokens can keep the page busy for a while
// before the renderer is ready, and the whole text laid out again at every
// frame would make that while longer.
//
// Once loaded, the renderer is used at once, in the same render: a suspense
// boundary would first show the plain text and swap the renderer in a task of
// its own, after the frame (or the end of a turn) that brought the text.
import { memo, useEffect, useReducer } from "react";
import type { Markdown as Renderer } from "./Markdown";

let renderer: typeof Renderer | null = null;
let loading: Promise<typeof Renderer> | null = null;

function load(): Promise<typeof Renderer> {
  loading ??= import("./Markdown").then(
    (m) => (renderer = m.Markdown),
    (err: unknown) => {
      // tried again by the next answer or preload
      loading = null;
      throw err;
    },
  );
  return loading;
}

export function preloadMarkdown() {
  void load().catch(() => {});
}

const PLAIN_TAIL = 4000;

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const [, loaded] = useReducer((n: number) => n + 1, 0);
  const Loaded = renderer;
  // shown as plain text until the renderer arrives, then rendered again
  useEffect(() => {
    if (Loaded) return;
    let live = true;
    load().then(
      () => live && loaded(),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [Loaded]);
  if (Loaded) return <Loaded text={text} />;
  const plain = text.length > PLAIN_TAIL ? `…${text.slice(-PLAIN_TAIL)}` : text;
  return <div className="markdown markdown-plain">{plain}</div>;
});
