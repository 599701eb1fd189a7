// The Markdown renderer and its parser are most of the page's script, and the
// page has no answer to show when it starts: they are fetched and parsed when
// the first message is sent (preloadMarkdown), so that they are ready when its
// answer arrives. Until then an answer shows as plain text: its end only, once
// it is long, since a burst of tokens can keep the page busy for a while
// before the renderer is ready, and the whole text laid out again at every
// frame would make that while longer.
import { lazy, memo, Suspense } from "react";

const load = () => import("./Markdown");
const Renderer = lazy(() => load().then((m) => ({ default: m.Markdown })));

export function preloadMarkdown() {
  void load().catch(() => {});
}

const PLAIN_TAIL = 4000;

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const plain = text.length > PLAIN_TAIL ? `…${text.slice(-PLAIN_TAIL)}` : text;
  return (
    <Suspense fallback={<div className="markdown markdown-plain">{plain}</div>}>
      <Renderer text={text} />
    </Suspense>
  );
});
