// The system's symbol names, each drawn by one icon of the icon set. Every icon is imported
// from its own module: the set's index module would pull every icon into the bundle.
import type { ComponentType } from 'react';
import type { LucideIconData, LucideProps } from 'lucide-react-native';

import Antenna from 'lucide-react-native/icons/antenna';
import ArrowDown from 'lucide-react-native/icons/arrow-down';
import ArrowUp from 'lucide-react-native/icons/arrow-up';
import ArrowUpDown from 'lucide-react-native/icons/arrow-up-down';
import AudioWaveform from 'lucide-react-native/icons/audio-waveform';
import Ban from 'lucide-react-native/icons/ban';
import Bluetooth from 'lucide-react-native/icons/bluetooth';
import Book from 'lucide-react-native/icons/book';
import CalendarClock from 'lucide-react-native/icons/calendar-clock';
import Camera from 'lucide-react-native/icons/camera';
import Captions from 'lucide-react-native/icons/captions';
import Cast from 'lucide-react-native/icons/cast';
import Check from 'lucide-react-native/icons/check';
import ChevronDown from 'lucide-react-native/icons/chevron-down';
import ChevronLeft from 'lucide-react-native/icons/chevron-left';
import ChevronRight from 'lucide-react-native/icons/chevron-right';
import ChevronUp from 'lucide-react-native/icons/chevron-up';
import Circle from 'lucide-react-native/icons/circle';
import CircleArrowDown, { __iconData as circleArrowDown } from 'lucide-react-native/icons/circle-arrow-down';
import CircleCheck, { __iconData as circleCheck } from 'lucide-react-native/icons/circle-check';
import CirclePause from 'lucide-react-native/icons/circle-pause';
import CircleUser from 'lucide-react-native/icons/circle-user';
import CircleX, { __iconData as circleX } from 'lucide-react-native/icons/circle-x';
import CloudOff from 'lucide-react-native/icons/cloud-off';
import Drama from 'lucide-react-native/icons/drama';
import Ellipsis from 'lucide-react-native/icons/ellipsis';
import Equal from 'lucide-react-native/icons/equal';
import FastForward from 'lucide-react-native/icons/fast-forward';
import FileText from 'lucide-react-native/icons/file-text';
import Film from 'lucide-react-native/icons/film';
import Folder from 'lucide-react-native/icons/folder';
import GalleryVerticalEnd from 'lucide-react-native/icons/gallery-vertical-end';
import Gauge from 'lucide-react-native/icons/gauge';
import Globe from 'lucide-react-native/icons/globe';
import Guitar from 'lucide-react-native/icons/guitar';
import HardDrive from 'lucide-react-native/icons/hard-drive';
import Heart from 'lucide-react-native/icons/heart';
import History from 'lucide-react-native/icons/history';
import House, { __iconData as house } from 'lucide-react-native/icons/house';
import Image from 'lucide-react-native/icons/image';
import Info from 'lucide-react-native/icons/info';
import Key from 'lucide-react-native/icons/key';
import Keyboard from 'lucide-react-native/icons/keyboard';
import Layers from 'lucide-react-native/icons/layers';
import LayoutGrid from 'lucide-react-native/icons/layout-grid';
import List from 'lucide-react-native/icons/list';
import ListEnd from 'lucide-react-native/icons/list-end';
import ListFilter from 'lucide-react-native/icons/list-filter';
import ListMusic from 'lucide-react-native/icons/list-music';
import ListOrdered from 'lucide-react-native/icons/list-ordered';
import ListPlus from 'lucide-react-native/icons/list-plus';
import ListStart from 'lucide-react-native/icons/list-start';
import Lock, { __iconData as lock } from 'lucide-react-native/icons/lock';
import LogOut from 'lucide-react-native/icons/log-out';
import Maximize2 from 'lucide-react-native/icons/maximize-2';
import MessageCircle from 'lucide-react-native/icons/message-circle';
import MessageSquareQuote from 'lucide-react-native/icons/message-square-quote';
import MicVocal from 'lucide-react-native/icons/mic-vocal';
import MonitorSmartphone from 'lucide-react-native/icons/monitor-smartphone';
import Moon from 'lucide-react-native/icons/moon';
import MoonStar from 'lucide-react-native/icons/moon-star';
import Music from 'lucide-react-native/icons/music';
import Pause from 'lucide-react-native/icons/pause';
import Pencil from 'lucide-react-native/icons/pencil';
import PictureInPicture2 from 'lucide-react-native/icons/picture-in-picture-2';
import Play from 'lucide-react-native/icons/play';
import Plus from 'lucide-react-native/icons/plus';
import Power from 'lucide-react-native/icons/power';
import QrCode from 'lucide-react-native/icons/qr-code';
import RadioTower from 'lucide-react-native/icons/radio-tower';
import RefreshCcw from 'lucide-react-native/icons/refresh-ccw';
import RefreshCw from 'lucide-react-native/icons/refresh-cw';
import Repeat from 'lucide-react-native/icons/repeat';
import Repeat1 from 'lucide-react-native/icons/repeat-1';
import Rewind from 'lucide-react-native/icons/rewind';
import RotateCcw from 'lucide-react-native/icons/rotate-ccw';
import RotateCw from 'lucide-react-native/icons/rotate-cw';
import Search from 'lucide-react-native/icons/search';
import Server from 'lucide-react-native/icons/server';
import Settings from 'lucide-react-native/icons/settings';
import ShieldCheck from 'lucide-react-native/icons/shield-check';
import Shuffle from 'lucide-react-native/icons/shuffle';
import SkipBack from 'lucide-react-native/icons/skip-back';
import SkipForward from 'lucide-react-native/icons/skip-forward';
import Square from 'lucide-react-native/icons/square';
import SquareArrowUpRight from 'lucide-react-native/icons/square-arrow-up-right';
import SquarePlay from 'lucide-react-native/icons/square-play';
import Sun from 'lucide-react-native/icons/sun';
import SunMoon from 'lucide-react-native/icons/sun-moon';
import Timer from 'lucide-react-native/icons/timer';
import Trash2 from 'lucide-react-native/icons/trash-2';
import TriangleAlert from 'lucide-react-native/icons/triangle-alert';
import Tv from 'lucide-react-native/icons/tv';
import User from 'lucide-react-native/icons/user';
import UserPlus from 'lucide-react-native/icons/user-plus';
import UserX from 'lucide-react-native/icons/user-x';
import Users, { __iconData as users } from 'lucide-react-native/icons/users';
import Video from 'lucide-react-native/icons/video';
import Volume from 'lucide-react-native/icons/volume';
import Volume2, { __iconData as volume2 } from 'lucide-react-native/icons/volume-2';
import VolumeX from 'lucide-react-native/icons/volume-x';
import WandSparkles from 'lucide-react-native/icons/wand-sparkles';
import Wifi from 'lucide-react-native/icons/wifi';
import WifiOff from 'lucide-react-native/icons/wifi-off';
import X from 'lucide-react-native/icons/x';

/**
 * A filled symbol whose drawing has marks in it: filling every part in one colour would paint a
 * check or an arrow onto a disc of the same colour and leave a blank disc. By their place in the
 * icon's drawing, `cut` are the marks cut out of the filled shapes (the page shows through them)
 * and `open` the lines drawn beside them without a fill.
 */
export interface IconParts {
  readonly data: LucideIconData;
  readonly cut: readonly number[];
  readonly open: readonly number[];
}

export interface IconEntry {
  readonly icon: ComponentType<LucideProps>;
  readonly filled: boolean;
  readonly parts?: IconParts;
}

const plain = (icon: ComponentType<LucideProps>): IconEntry => ({ icon, filled: false });
const filled = (icon: ComponentType<LucideProps>): IconEntry => ({ icon, filled: true });
const filledParts = (icon: ComponentType<LucideProps>, data: LucideIconData, { cut = [], open = [] }: Partial<Omit<IconParts, 'data'>>): IconEntry => ({
  icon,
  filled: true,
  parts: { data, cut, open },
});

export const ICONS = {
  'house': plain(House),
  'house.fill': filledParts(House, house, { cut: [0] }),
  'square.stack': plain(GalleryVerticalEnd),
  'square.stack.fill': filled(GalleryVerticalEnd),
  'music.note': plain(Music),
  'magnifyingglass': plain(Search),
  'arrow.down.circle': plain(CircleArrowDown),
  'arrow.down.circle.fill': filledParts(CircleArrowDown, circleArrowDown, { cut: [1, 2] }),
  'arrow.down': plain(ArrowDown),
  'play.fill': filled(Play),
  'pause.fill': filled(Pause),
  'gobackward.5': plain(RotateCcw),
  'gobackward.10': plain(RotateCcw),
  'gobackward.15': plain(RotateCcw),
  'gobackward.30': plain(RotateCcw),
  'gobackward.60': plain(RotateCcw),
  'goforward.5': plain(RotateCw),
  'goforward.10': plain(RotateCw),
  'goforward.15': plain(RotateCw),
  'goforward.30': plain(RotateCw),
  'goforward.60': plain(RotateCw),
  'forward.fill': filled(FastForward),
  'backward.fill': filled(Rewind),
  'text.badge.plus': plain(ListPlus),
  'ellipsis': plain(Ellipsis),
  'checkmark': plain(Check),
  'heart': plain(Heart),
  'heart.fill': filled(Heart),
  'captions.bubble': plain(Captions),
  'airplay.video': plain(Cast),
  'pip.enter': plain(PictureInPicture2),
  'list.bullet': plain(List),
  'arrow.clockwise': plain(RefreshCw),
  'arrow.counterclockwise': plain(RefreshCcw),
  'xmark': plain(X),
  'xmark.circle.fill': filledParts(CircleX, circleX, { cut: [1, 2] }),
  'chevron.right': plain(ChevronRight),
  'chevron.down': plain(ChevronDown),
  'chevron.left': plain(ChevronLeft),
  'film': plain(Film),
  'tv': plain(Tv),
  'music.mic': plain(MicVocal),
  'waveform': plain(AudioWaveform),
  'person': plain(User),
  'person.fill': filled(User),
  'person.crop.circle': plain(CircleUser),
  'folder': plain(Folder),
  'play.rectangle': plain(SquarePlay),
  'wifi.exclamationmark': plain(WifiOff),
  'exclamationmark.triangle': plain(TriangleAlert),
  'clock.arrow.circlepath': plain(History),
  'line.3.horizontal.decrease': plain(ListFilter),
  'arrow.up.arrow.down': plain(ArrowUpDown),
  'shuffle': plain(Shuffle),
  'trash': plain(Trash2),
  'rectangle.portrait.and.arrow.right': plain(LogOut),
  'qrcode': plain(QrCode),
  'gearshape': plain(Settings),
  'checkmark.shield': plain(ShieldCheck),
  'calendar.badge.clock': plain(CalendarClock),
  'iphone': plain(MonitorSmartphone),
  'doc.text': plain(FileText),
  'power': plain(Power),
  'stop.fill': filled(Square),
  'message': plain(MessageCircle),
  'key': plain(Key),
  'arrow.up.right.square': plain(SquareArrowUpRight),
  'nosign': plain(Ban),
  'speaker.wave.2.fill': filledParts(Volume2, volume2, { open: [1, 2] }),
  'speaker.slash.fill': filled(VolumeX),
  'arrow.up.left.and.arrow.down.right': plain(Maximize2),
  'gauge': plain(Gauge),
  'circle': plain(Circle),
  'checkmark.circle.fill': filledParts(CircleCheck, circleCheck, { cut: [1] }),
  'music.note.list': plain(ListMusic),
  'square.stack.3d.up': plain(Layers),
  'guitars': plain(Guitar),
  'theatermasks': plain(Drama),
  'book': plain(Book),
  'photo': plain(Image),
  'video': plain(Video),
  'antenna.radiowaves.left.and.right': plain(Antenna),
  'square.grid.2x2': plain(LayoutGrid),
  'circle.lefthalf.filled': plain(SunMoon),
  'server.rack': plain(Server),
  'info.circle': plain(Info),
  'moon.fill': filled(Moon),
  'sun.max.fill': filled(Sun),
  'backward.end.fill': filled(SkipBack),
  'forward.end.fill': filled(SkipForward),
  'repeat': plain(Repeat),
  'repeat.1': plain(Repeat1),
  'quote.bubble': plain(MessageSquareQuote),
  'airplay.audio': plain(Cast),
  'line.3.horizontal': plain(Equal),
  'moon.zzz': plain(MoonStar),
  'speaker.fill': filled(Volume),
  'speaker.wave.3.fill': filledParts(Volume2, volume2, { open: [1, 2] }),
  'text.line.first.and.arrowtriangle.forward': plain(ListStart),
  'text.append': plain(ListEnd),
  'wand.and.stars': plain(WandSparkles),
  'list.number': plain(ListOrdered),
  'arrow.up': plain(ArrowUp),
  'chevron.up': plain(ChevronUp),
  'timer': plain(Timer),
  'pencil': plain(Pencil),
  'plus': plain(Plus),
  'icloud.slash': plain(CloudOff),
  'internaldrive': plain(HardDrive),
  'pause.circle': plain(CirclePause),
  'wifi': plain(Wifi),
  'globe': plain(Globe),
  'person.badge.plus': plain(UserPlus),
  'person.2': plain(Users),
  'person.2.fill': filledParts(Users, users, { open: [1, 2] }),
  'person.2.slash': plain(UserX),
  'lock.fill': filledParts(Lock, lock, { open: [1] }),
  'dot.radiowaves.left.and.right': plain(Bluetooth),
  'personalhotspot': plain(RadioTower),
  'camera': plain(Camera),
  'keyboard': plain(Keyboard),
} as const satisfies Record<string, IconEntry>;

export type IconName = keyof typeof ICONS;
