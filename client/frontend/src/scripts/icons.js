// The icons the page draws, and only those: the build bundles the page with the icons named
// here, so the rest of the icon library is neither shipped nor parsed at start. The tool kinds'
// icons are named by the program's tool-kind table. A name missing here stays an empty
// placeholder (tests/page/icons.test.js compares this list with the names the page uses).

import {
  AlertTriangle,
  AppWindow,
  CheckCircle2,
  Copy,
  Gauge,
  History,
  KeyRound,
  Lock,
  MapPin,
  Minus,
  Monitor,
  MonitorCheck,
  MonitorDot,
  MonitorPlay,
  MonitorSmartphone,
  Network,
  Play,
  RefreshCw,
  Search,
  SearchX,
  Server,
  ServerOff,
  Settings,
  ShieldAlert,
  ShieldCheck,
  Square,
  SquareTerminal,
  Star,
  Terminal,
  X,
  createIcons,
} from 'lucide';

// Keyed as the library looks a name up (`monitor-play` -> MonitorPlay).
const ICONS = {
  AlertTriangle,
  AppWindow,
  CheckCircle2,
  Copy,
  Gauge,
  History,
  KeyRound,
  Lock,
  MapPin,
  Minus,
  Monitor,
  MonitorCheck,
  MonitorDot,
  MonitorPlay,
  MonitorSmartphone,
  Network,
  Play,
  RefreshCw,
  Search,
  SearchX,
  Server,
  ServerOff,
  Settings,
  ShieldAlert,
  ShieldCheck,
  Square,
  SquareTerminal,
  Star,
  Terminal,
  X,
};

// Replaces the icon placeholders (`<i data-lucide="name">`) under root with their drawings.
export function drawIcons(root) {
  createIcons({ icons: ICONS, root });
}
