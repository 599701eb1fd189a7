// Which addresses a click may hand to the system's browser.
const OPENABLE = ["http:", "https:", "mailto:", "tel:"];

export function openableUrl(href: string | undefined): string | null {
  if (!href) return null;
  try {
    return OPENABLE.includes(new URL(href).protocol) ? href : null;
  } catch {
    return null;
  }
}
