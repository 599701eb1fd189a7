// The clock and zone are fixed: Berlin, which changes its clocks on
// 2026-03-29 (23-hour day) and 2026-10-25 (25-hour day); dates in en-US forms.
declare const process: { env: Record<string, string | undefined> };
process.env.TZ = "Europe/Berlin";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { badgeText, durationText, isStale, nextRunText, relativeTimeText, runTimeText, scheduleLabel } from "./time";
import type { JobSchedule } from "./types";

const L = "en-US";
const at = (iso: string) => Date.parse(iso);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("schedule labels", () => {
  it.each<[JobSchedule, string]>([
    [{ type: "Daily", hour: 9, minute: 30 }, "Daily at 09:30"],
    [{ type: "Daily", hour: 0, minute: 5 }, "Daily at 00:05"],
    [{ type: "Interval", hours: 4 }, "Every 4h"],
    [{ type: "Interval", hours: 12, hour: 9, minute: 0 }, "Every 12h"],
    [{ type: "Weekly", weekday: 0, hour: 8, minute: 0 }, "Mon 08:00"],
    [{ type: "Weekly", weekday: 6, hour: 23, minute: 59 }, "Sun 23:59"],
    [{ type: "Manual" }, "Manual"],
    [{ type: "Hourly" }, "Manual"],
  ])("%j reads %s", (s, text) => expect(scheduleLabel(s)).toBe(text));
});

describe("next run", () => {
  const daily = (last: string | null) => ({ enabled: true, schedule: { type: "Daily", hour: 9, minute: 0 }, last_run_at: last });

  it.each<[string, string, string | null, string]>([
    ["not yet run today, 40 s after the time", "2026-06-10T09:00:40+02:00", null, "Running soon…"],
    ["not yet run today, 70 s after the time", "2026-06-10T09:01:10+02:00", null, "Next: Thu, Jun 11 09:00"],
    ["exactly one minute after is no longer soon", "2026-06-10T09:01:00+02:00", "2026-06-09T07:00:00Z", "Next: Thu, Jun 11 09:00"],
    ["before the time, run yesterday", "2026-06-10T08:00:00+02:00", "2026-06-09T07:00:03Z", "Next: Wed, Jun 10 09:00"],
    ["after today's run", "2026-06-10T09:01:10+02:00", "2026-06-10T07:00:05Z", "Next: Thu, Jun 11 09:00"],
    // 00:30 local is still the 9th in UTC: the local date decides
    ["run early today (the 9th in UTC)", "2026-06-10T08:00:00+02:00", "2026-06-09T22:30:00Z", "Next: Thu, Jun 11 09:00"],
  ])("Daily 09:00, %s", (_, now, last, text) => {
    vi.setSystemTime(at(now));
    expect(nextRunText(daily(last), Date.now(), L)).toBe(text);
  });

  it("Daily across a clock change: the next calendar day, not 24 hours later", () => {
    // 25-hour day: 00:30 today + 24 h is 23:30 the same day
    const autumn = { enabled: true, schedule: { type: "Daily", hour: 0, minute: 30 }, last_run_at: null };
    expect(nextRunText(autumn, at("2026-10-25T10:00:00+01:00"), L)).toBe("Next: Mon, Oct 26 00:30");
    // 23-hour day: 23:30 + 24 h is 00:30 two days on
    const spring = { enabled: true, schedule: { type: "Daily", hour: 23, minute: 30 }, last_run_at: null };
    expect(nextRunText(spring, at("2026-03-28T23:45:00+01:00"), L)).toBe("Next: Sun, Mar 29 23:30");
    // run at 00:40 on the 25-hour day, viewed at 23:50: still the same local day
    expect(nextRunText({ ...autumn, last_run_at: "2026-10-24T22:40:00Z" }, at("2026-10-25T23:50:00+01:00"), L)).toBe(
      "Next: Mon, Oct 26 00:30",
    );
  });

  it.each<[string, { enabled: boolean; schedule: JobSchedule; last_run_at: string | null }, string]>([
    ["never run", { enabled: true, schedule: { type: "Interval", hours: 4 }, last_run_at: null }, "Within 30 seconds"],
    ["run 5 hours ago, every 4", { enabled: true, schedule: { type: "Interval", hours: 4 }, last_run_at: "2026-06-10T05:00:00Z" }, "Due now"],
    ["run exactly 4 hours ago", { enabled: true, schedule: { type: "Interval", hours: 4 }, last_run_at: "2026-06-10T06:00:00Z" }, "Due now"],
    ["run an hour ago", { enabled: true, schedule: { type: "Interval", hours: 4 }, last_run_at: "2026-06-10T09:00:00Z" }, "Next: 03:00 PM"],
    ["Weekly", { enabled: true, schedule: { type: "Weekly", weekday: 2, hour: 8, minute: 5 }, last_run_at: null }, "Next: Wed 08:05"],
    ["Manual", { enabled: true, schedule: { type: "Manual" }, last_run_at: null }, "Manual only"],
    ["disabled Manual", { enabled: false, schedule: { type: "Manual" }, last_run_at: null }, "Disabled"],
    ["disabled Interval", { enabled: false, schedule: { type: "Interval", hours: 1 }, last_run_at: null }, "Disabled"],
    ["unknown kind", { enabled: true, schedule: { type: "Hourly" }, last_run_at: null }, ""],
  ])("%s", (_, job, text) => {
    vi.setSystemTime(at("2026-06-10T10:00:00Z"));
    expect(nextRunText(job, Date.now(), L)).toBe(text);
  });
});

describe("relative times and durations", () => {
  const now = at("2026-06-10T07:00:00Z");
  it.each<[number, string]>([
    [-5_000, "just now"],
    [119_000, "just now"],
    [120_000, "2m ago"],
    [3_599_000, "59m ago"],
    [3_600_000, "1h ago"],
    [86_399_000, "23h ago"],
    [86_400_000, "1d ago"],
    [604_799_000, "6d ago"],
    [604_800_000, "6/3/2026"],
  ])("%i ms ago reads %s", (ago, text) => expect(relativeTimeText(new Date(now - ago).toISOString(), now, L)).toBe(text));

  it.each<[number, string]>([
    [0, "0ms"],
    [999, "999ms"],
    [1000, "1.0s"],
    [61_234, "61.2s"],
  ])("%i ms lasts %s", (ms, text) => expect(durationText(ms)).toBe(text));

  it("run times are local", () => {
    expect(runTimeText("2026-06-10T07:00:40Z", L)).toBe("Jun 10, 09:00:40 AM");
    expect(runTimeText("2026-12-10T07:00:40.5Z", L)).toBe("Dec 10, 08:00:40 AM");
  });
});

describe("stale snapshots and the badge", () => {
  const now = at("2026-06-10T07:00:00Z");
  const job = (snapshot_at: string | null) => ({
    profile_context:
      snapshot_at === null
        ? null
        : { ollama_host: "", allowed_dirs: [], openapi_specs: [], mcp_servers: [], disabled_mcp_tools: [], snapshot_at },
  });
  it("is stale only past seven days", () => {
    expect(isStale(job("2026-06-03T07:00:00.000Z"), now)).toBe(false);
    expect(isStale(job("2026-06-03T06:59:59.999Z"), now)).toBe(true);
    expect(isStale(job(null), now)).toBe(false);
  });
  it("counts up to nine, then 9+", () => {
    expect([1, 9, 10, 42].map(badgeText)).toEqual(["1", "9", "9+", "9+"]);
  });
});
