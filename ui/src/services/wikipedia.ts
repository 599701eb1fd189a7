// The one OpenAPI service the interface ships ready for use: Wikipedia's public
// web APIs. Every settings load puts this entry into the registry (only its
// `enabled` switch survives a reload).
import type { OpenApiSpecEntry } from "../settings/types";

export const WIKIPEDIA_ID = "builtin-wikipedia";
export const WIKIPEDIA_BASE_URL = "https://en.wikipedia.org";

type Param = { name: string; in: "query" | "path"; required: boolean; type: "string" | "integer"; description: string };

function op(operationId: string, summary: string, description: string, params: Param[], response: string) {
  return {
    get: {
      operationId,
      summary,
      description,
      parameters: params.map((p) => ({
        name: p.name,
        in: p.in,
        required: p.required,
        description: p.description,
        schema: { type: p.type },
      })),
      responses: { "200": { description: response } },
    },
  };
}

const q = (name: string, required: boolean, type: Param["type"], description: string): Param => ({
  name,
  in: "query",
  required,
  type,
  description,
});
const p = (name: string, description: string): Param => ({ name, in: "path", required: true, type: "string", description });

export const WIKIPEDIA_DOCUMENT = {
  openapi: "3.0.3",
  info: {
    title: "Wikipedia",
    version: "1.0.0",
    description:
      "Wikipedia search, article summaries, historical events, and featured content. Use searchWikipedia or searchWikipediaFullText to find articles, then getArticleSummary to read them.",
  },
  servers: [{ url: WIKIPEDIA_BASE_URL }],
  paths: {
    "/w/api.php": op(
      "searchWikipedia",
      "Search Wikipedia for article titles",
      "Returns a list of matching article titles and short descriptions. Use this to find the exact title before calling getArticleSummary.",
      [
        q("action", true, "string", "Must be 'opensearch'"),
        q("search", true, "string", "Search query e.g. 'Albert Einstein' or 'black holes'"),
        q("limit", false, "integer", "Number of results to return (default 5, max 20)"),
        q("format", false, "string", "Must be 'json'"),
        q("namespace", false, "integer", "0 for main articles (default)"),
      ],
      "Search results as [query, titles[], descriptions[], urls[]]",
    ),
    "/w/rest.php/v1/search/page": op(
      "searchWikipediaFullText",
      "Full-text search Wikipedia with snippets",
      "Searches the full text of Wikipedia articles and returns matching pages with relevant text snippets. Prefer this over searchWikipedia when you need context about why an article matches, or when searchWikipedia returns no results.",
      [
        q("q", true, "string", "Search query"),
        q("limit", false, "integer", "Max results to return (default 10, max 100)"),
        q("offset", false, "integer", "Number of results to skip for pagination"),
      ],
      "Array of matching pages with title, description, and a highlighted text snippet",
    ),
    "/api/rest_v1/page/summary/{title}": op(
      "getArticleSummary",
      "Get a Wikipedia article summary",
      "Returns the introduction of a Wikipedia article as plain text. Includes description, thumbnail URL, and page URL.",
      [
        p(
          "title",
          "Exact Wikipedia article title (use searchWikipedia to find it), e.g. 'Python_(programming_language)'",
        ),
        q("redirect", false, "string", "Set to 'true' to follow redirects (recommended)"),
      ],
      "Article summary with extract, description, and thumbnail",
    ),
    "/api/rest_v1/feed/onthisday/{type}/{month}/{day}": op(
      "getOnThisDay",
      "Get historical events for a date",
      "Returns historical events, births, deaths, holidays, or all of the above for a given month and day. Useful for answering 'what happened on this day in history' questions.",
      [
        p(
          "type",
          "Type of events: 'selected' (curated highlights), 'births', 'deaths', 'events', 'holidays', or 'all'",
        ),
        p("month", "Two-digit month e.g. '03' for March"),
        p("day", "Two-digit day e.g. '14'"),
      ],
      "List of historical events/births/deaths with year, text, and related article links",
    ),
    "/api/rest_v1/feed/featured/{year}/{month}/{day}": op(
      "getWikipediaFeaturedContent",
      "Get Wikipedia featured content for a date",
      "Returns the featured article, most-read articles, featured image, and in-the-news stories for a given date. Use today's date for current content.",
      [p("year", "Four-digit year e.g. '2025'"), p("month", "Two-digit month e.g. '04'"), p("day", "Two-digit day e.g. '16'")],
      "Featured article summary, most-read article list, featured image, and news stories",
    ),
  },
};

export function wikipediaEntry(enabled = true): OpenApiSpecEntry {
  return {
    id: WIKIPEDIA_ID,
    title: "Wikipedia",
    base_url: WIKIPEDIA_BASE_URL,
    enabled,
    spec_json: JSON.stringify(WIKIPEDIA_DOCUMENT),
  };
}

// The built-in services, in the order they are merged; the admin marks these.
export const BUILTIN_SPEC_IDS: ReadonlySet<string> = new Set([WIKIPEDIA_ID]);
export const builtinSpecs = (): OpenApiSpecEntry[] => [wikipediaEntry()];
