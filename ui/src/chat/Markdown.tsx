// An answer's Markdown with GitHub's extensions. Raw HTML is dropped, and a
// link never navigates the page: a click hands an http, https, mailto or tel
// address to the system's browser. The text is parsed in top-level pieces, each
// memoised, so that a streamed answer re-parses only its growing last piece.
import { Fragment, memo, useMemo } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openUrl } from "../bridge";
import { openableUrl } from "./links";
import { splitMarkdownBlocks } from "./markdown-blocks";

const components: Components = {
  a: ({ href, children }) => {
    const url = openableUrl(href);
    return (
      <a
        href={url ?? undefined}
        title={url ?? undefined}
        onClick={(e) => {
          e.preventDefault();
          if (url) void openUrl(url).catch(() => {});
        }}
      >
        {children}
      </a>
    );
  },
};

const plugins = [remarkGfm];

// One piece (or a whole text) parsed at once.
export const MarkdownPiece = memo(function Piece({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} skipHtml components={components}>
      {text}
    </ReactMarkdown>
  );
});

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const pieces = useMemo(() => splitMarkdownBlocks(text), [text]);
  return (
    <div className="markdown">
      {pieces.map((p, i) => (
        // the line break that a whole-text render puts between its blocks
        <Fragment key={i}>
          {i > 0 && "\n"}
          <MarkdownPiece text={p} />
        </Fragment>
      ))}
    </div>
  );
});
