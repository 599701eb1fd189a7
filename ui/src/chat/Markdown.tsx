// An answer's Markdown with GitHub's extensions. Raw HTML is dropped, and a
// link never navigates the page: a click hands an http, https, mailto or tel
// address to the system's browser.
import { memo } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openUrl } from "../bridge";
import { openableUrl } from "./links";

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

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <div className="markdown">
      <ReactMarkdown remarkPlugins={plugins} skipHtml components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
});
