// The pictures the page's tables name as emoji (tab icons, tool icons, file
// icons, the welcome suggestions) are drawn from the interface's icon set: an
// emoji needs a colour emoji font, which many desktops lack (it then draws as
// an empty box), and where one exists it sits beside the text fonts' own
// symbols at another size and weight. A symbol without an icon here is drawn
// as text.
import {
  ArrowUpDown,
  BookOpen,
  Bot,
  Brain,
  Braces,
  Clock,
  File,
  FileArchive,
  FileCode,
  FileSearch,
  FileText,
  Film,
  Folder,
  FolderClock,
  FolderPlus,
  FolderTree,
  Globe,
  Image,
  Info,
  Link,
  Lock,
  Mail,
  Monitor,
  Music,
  Network,
  Palette,
  Pencil,
  Plug,
  Search,
  Settings,
  Sheet,
  SlidersHorizontal,
  Trash2,
  Zap,
  type LucideIcon,
} from "lucide-react";

export const GLYPHS: Record<string, LucideIcon> = {
  "🤖": Bot,
  "⚡": Zap,
  "🖥": Monitor,
  "🌐": Globe,
  "🔌": Plug,
  "🔒": Lock,
  "⚙": Settings,
  "🎛": SlidersHorizontal,
  "📖": BookOpen,
  "📁": Folder,
  "📄": File,
  "📝": FileText,
  "✏": Pencil,
  "🔎": FileSearch,
  "🔍": Search,
  "ℹ": Info,
  "🌳": FolderTree,
  "📂": FolderPlus,
  "↕": ArrowUpDown,
  "🗑": Trash2,
  "🗂": FolderClock,
  "🕐": Clock,
  "🔗": Link,
  "✉": Mail,
  "🖧": Network,
  "💭": Brain,
  "📊": Sheet,
  "📋": Braces,
  "🖼": Image,
  "🎬": Film,
  "🎵": Music,
  "🗜": FileArchive,
  "🐍": FileCode,
  "🟨": FileCode,
  "🟦": FileCode,
  "🦀": FileCode,
  "🐹": FileCode,
  "🧡": FileCode,
  "🎨": Palette,
};

// The icon of a symbol (the emoji presentation selector aside), if it has one.
export const glyphIcon = (symbol: string): LucideIcon | undefined => GLYPHS[symbol.replace(/\uFE0F/g, "")];

type Props = { of: string; size?: number; className?: string };

export function Glyph({ of, size = 14, className }: Props) {
  const Icon = glyphIcon(of);
  const name = className ? `glyph ${className}` : "glyph";
  if (!Icon)
    return (
      <span className={name} aria-hidden>
        {of}
      </span>
    );
  return <Icon size={size} className={name} aria-hidden data-glyph={of} />;
}
