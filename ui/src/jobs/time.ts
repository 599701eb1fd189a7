// The jobs page's time texts, all in the user's local time zone. `now` is the
// clock in milliseconds; `locale` picks the date forms (the user's own when
// absent).
import type { JobSchedule, ScheduledJob } from "./types";

export const WEEKDAY_NAMES = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
const DAY_SHORT = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

const MINUTE = 60_000;
const HOUR = 3_600_000;
export const STALE_AFTER_MS = 604_800_000;

const pad = (n: number | undefined) => String(n ?? 0).padStart(2, "0");
const dayShort = (weekday: number | undefined) => DAY_SHORT[weekday ?? 0] ?? String(weekday);

export function scheduleLabel(s: JobSchedule): string {
  switch (s.type) {
    case "Daily":
      return `Daily at ${pad(s.hour)}:${pad(s.minute)}`;
    case "Interval":
      return `Every ${s.hours}h`;
    case "Weekly":
      return `${dayShort(s.weekday)} ${pad(s.hour)}:${pad(s.minute)}`;
    default:
      return "Manual";
  }
}

export function relativeTimeText(t: string, now: number, locale?: string): string {
  const at = Date.parse(t);
  if (Number.isNaN(at)) return "";
  const m = Math.floor((now - at) / MINUTE);
  if (m < 2) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return new Date(at).toLocaleDateString(locale);
}

export function durationText(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

export function runTimeText(t: string, locale?: string): string {
  const at = Date.parse(t);
  if (Number.isNaN(at)) return t;
  return new Date(at).toLocaleString(locale, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

const sameLocalDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// The next day's date at the same wall-clock time. Calendar arithmetic, not
// 24 hours later: a day with a clock change has 23 or 25 hours.
function nextDay(d: Date, hour: number, minute: number): Date {
  const n = new Date(d);
  n.setDate(n.getDate() + 1);
  n.setHours(hour, minute, 0, 0);
  return n;
}

export function nextRunText(job: Pick<ScheduledJob, "enabled" | "schedule" | "last_run_at">, now: number, locale?: string): string {
  if (!job.enabled) return "Disabled";
  const s = job.schedule;
  switch (s.type) {
    case "Manual":
      return "Manual only";
    case "Interval": {
      if (job.last_run_at === null) return "Within 30 seconds";
      const next = Date.parse(job.last_run_at) + (s.hours ?? 0) * HOUR;
      if (next <= now) return "Due now";
      return `Next: ${new Date(next).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" })}`;
    }
    case "Weekly":
      return `Next: ${dayShort(s.weekday)} ${pad(s.hour)}:${pad(s.minute)}`;
    case "Daily": {
      const hour = s.hour ?? 0;
      const minute = s.minute ?? 0;
      const today = new Date(now);
      let candidate = new Date(now);
      candidate.setHours(hour, minute, 0, 0);
      const last = job.last_run_at === null ? null : new Date(job.last_run_at);
      if (last && !Number.isNaN(last.getTime()) && sameLocalDay(last, today)) {
        candidate = nextDay(candidate, hour, minute);
      } else if (candidate.getTime() < now) {
        if (now - candidate.getTime() < MINUTE) return "Running soon…";
        candidate = nextDay(candidate, hour, minute);
      }
      const date = candidate.toLocaleDateString(locale, { weekday: "short", month: "short", day: "numeric" });
      return `Next: ${date} ${pad(hour)}:${pad(minute)}`;
    }
    default:
      return "";
  }
}

// A snapshot older than seven days (exactly seven is not stale).
export function isStale(job: Pick<ScheduledJob, "profile_context">, now: number): boolean {
  const at = job.profile_context ? Date.parse(job.profile_context.snapshot_at) : NaN;
  return !Number.isNaN(at) && now - at > STALE_AFTER_MS;
}

// The toolbar badge's text for the runs finished while the page was closed.
export const badgeText = (count: number) => (count > 9 ? "9+" : String(count));
