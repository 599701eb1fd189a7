// The Markdown renderer and its parser are most of the page's script, and the
// page has no answer to show when it starts: they are fetched and parsed when
// the first message is sent (preloadMarkdown), so that they are ready when its
// answer arrives. Until then an answer shows as plain text.
import { lazy, memo, Suspense } from "react";

const load = () => import("./Markdown");
const Renderer = lazy(() => load().then((m) => ({ default: m.Markdown })));

export function preloadMarkdown() {
  void load().catch(() => {});
}

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <Suspense fallback={<div className="markdown markdown-plain">{text}</div>}>
      <Renderer text={text} />
    </Suspense>
  );
});
