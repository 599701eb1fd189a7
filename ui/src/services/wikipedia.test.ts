import { describe, expect, it } from "vitest";
import { WIKIPEDIA_DOCUMENT, wikipediaEntry } from "./wikipedia";

describe("the built-in Wikipedia service", () => {
  it("is an enabled entry without authorization whose text is the compact document", () => {
    const e = wikipediaEntry();
    expect(e).toEqual({
      id: "builtin-wikipedia",
      title: "Wikipedia",
      base_url: "https://en.wikipedia.org",
      enabled: true,
      spec_json: JSON.stringify(WIKIPEDIA_DOCUMENT),
    });
    expect(e.spec_json).not.toMatch(/\n/);
    const doc = JSON.parse(e.spec_json);
    expect(doc.openapi).toBe("3.0.3");
    expect(doc.info).toEqual({
      title: "Wikipedia",
      version: "1.0.0",
      description:
        "Wikipedia search, article summaries, historical events, and featured content. Use searchWikipedia or searchWikipediaFullText to find articles, then getArticleSummary to read them.",
    });
    expect(doc.servers).toEqual([{ url: e.base_url }]);
  });

  it("describes five GET operations with their parameters and one response each", () => {
    const doc = WIKIPEDIA_DOCUMENT as unknown as {
      paths: Record<string, Record<string, { operationId: string; summary: string; description: string; parameters: { name: string; in: string; required: boolean; schema: { type: string }; description: string }[]; responses: Record<string, { description: string }> }>>;
    };
    const ops = Object.entries(doc.paths).map(([path, methods]) => {
      expect(Object.keys(methods)).toEqual(["get"]);
      const o = methods.get;
      return [
        o.operationId,
        path,
        o.summary,
        o.description,
        o.parameters.map((p) => [p.name, p.in, p.required, p.schema.type, p.description]),
        o.responses,
      ];
    });
    const r = (description: string) => ({ "200": { description } });
    expect(ops).toEqual([
      [
        "searchWikipedia",
        "/w/api.php",
        "Search Wikipedia for article titles",
        "Returns a list of matching article titles and short descriptions. Use this to find the exact title before calling getArticleSummary.",
        [
          ["action", "query", true, "string", "Must be 'opensearch'"],
          ["search", "query", true, "string", "Search query e.g. 'Albert Einstein' or 'black holes'"],
          ["limit", "query", false, "integer", "Number of results to return (default 5, max 20)"],
          ["format", "query", false, "string", "Must be 'json'"],
          ["namespace", "query", false, "integer", "0 for main articles (default)"],
        ],
        r("Search results as [query, titles[], descriptions[], urls[]]"),
      ],
      [
        "searchWikipediaFullText",
        "/w/rest.php/v1/search/page",
        "Full-text search Wikipedia with snippets",
        "Searches the full text of Wikipedia articles and returns matching pages with relevant text snippets. Prefer this over searchWikipedia when you need context about why an article matches, or when searchWikipedia returns no results.",
        [
          ["q", "query", true, "string", "Search query"],
          ["limit", "query", false, "integer", "Max results to return (default 10, max 100)"],
          ["offset", "query", false, "integer", "Number of results to skip for pagination"],
        ],
        r("Array of matching pages with title, description, and a highlighted text snippet"),
      ],
      [
        "getArticleSummary",
        "/api/rest_v1/page/summary/{title}",
        "Get a Wikipedia article summary",
        "Returns the introduction of a Wikipedia article as plain text. Includes description, thumbnail URL, and page URL.",
        [
          [
            "title",
            "path",
            true,
            "string",
            "Exact Wikipedia article title (use searchWikipedia to find it), e.g. 'Python_(programming_language)'",
          ],
          ["redirect", "query", false, "string", "Set to 'true' to follow redirects (recommended)"],
        ],
        r("Article summary with extract, description, and thumbnail"),
      ],
      [
        "getOnThisDay",
        "/api/rest_v1/feed/onthisday/{type}/{month}/{day}",
        "Get historical events for a date",
        "Returns historical events, births, deaths, holidays, or all of the above for a given month and day. Useful for answering 'what happened on this day in history' questions.",
        [
          [
            "type",
            "path",
            true,
            "string",
            "Type of events: 'selected' (curated highlights), 'births', 'deaths', 'events', 'holidays', or 'all'",
          ],
          ["month", "path", true, "string", "Two-digit month e.g. '03' for March"],
          ["day", "path", true, "string", "Two-digit day e.g. '14'"],
        ],
        r("List of historical events/births/deaths with year, text, and related article links"),
      ],
      [
        "getWikipediaFeaturedContent",
        "/api/rest_v1/feed/featured/{year}/{month}/{day}",
        "Get Wikipedia featured content for a date",
        "Returns the featured article, most-read articles, featured image, and in-the-news stories for a given date. Use today's date for current content.",
        [
          ["year", "path", true, "string", "Four-digit year e.g. '2025'"],
          ["month", "path", true, "string", "Two-digit month e.g. '04'"],
          ["day", "path", true, "string", "Two-digit day e.g. '16'"],
        ],
        r("Featured article summary, most-read article list, featured image, and news stories"),
      ],
    ]);
  });
});
