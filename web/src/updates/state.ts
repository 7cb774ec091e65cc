// The update state the card and the settings row show, as a pure reducer, with the version
// comparison and the shaping of the feed's release notes it relies on.

export const FIRST_CHECK_MS = 10_000;
export const CHECK_EVERY_MS = 4 * 60 * 60 * 1000;
export const NOTES_MAX = 12;
/** Lines the card shows before its "Show all" control. */
export const NOTES_INLINE_MAX = 4;
export const NOTE_MAX_CHARS = 140;

export interface UpdateOffer {
  version: string;
  notes: string[];
  date: string | null;
}

export type UpdateStep = 'check' | 'download' | 'install';

export type UpdatePhase =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available' }
  /** A requested check found nothing newer. */
  | { kind: 'current' }
  | { kind: 'error'; step: UpdateStep; message: string }
  | { kind: 'downloading'; done: number; total: number }
  | { kind: 'installing' };

export interface UpdateState {
  current: string;
  phase: UpdatePhase;
  offer: UpdateOffer | null;
  open: boolean;
  /** The present check or card was asked for by the user. */
  manual: boolean;
  /** The version the user put off. */
  later: string | null;
  /** When a check last got an answer, milliseconds since 1970. */
  checkedAt: number | null;
}

export type UpdateAction =
  | { type: 'check'; manual: boolean }
  | { type: 'found'; offer: UpdateOffer; at: number }
  | { type: 'none'; at: number }
  | { type: 'failed'; message: string }
  | { type: 'install' }
  | { type: 'progress'; done: number; total: number }
  | { type: 'downloaded' }
  | { type: 'later' }
  | { type: 'close' }
  | { type: 'reopen' };

export function initialUpdateState(current: string | null, later: string | null): UpdateState {
  return {
    current: current ?? '0.0.0',
    phase: { kind: 'idle' },
    offer: null,
    open: false,
    manual: false,
    later: later !== null && later !== '' ? later : null,
    checkedAt: null,
  };
}

export function isBusy(state: UpdateState): boolean {
  return state.phase.kind === 'downloading' || state.phase.kind === 'installing';
}

/** What "Try again" does: null unless a step failed. */
export function retryAction(state: UpdateState): 'check' | 'install' | null {
  if (state.phase.kind !== 'error') return null;
  return state.phase.step !== 'check' && state.offer !== null ? 'install' : 'check';
}

const IDLE: UpdatePhase = { kind: 'idle' };
const AVAILABLE: UpdatePhase = { kind: 'available' };

function samePhase(a: UpdatePhase, b: UpdatePhase): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'error' && b.kind === 'error') return a.step === b.step && a.message === b.message;
  if (a.kind === 'downloading' && b.kind === 'downloading') return a.done === b.done && a.total === b.total;
  return true;
}

// The same object when nothing changes, so the store publishes nothing.
function patch(state: UpdateState, changes: Partial<UpdateState>): UpdateState {
  let changed = false;
  for (const key of Object.keys(changes) as (keyof UpdateState)[]) {
    const next = changes[key];
    const same = key === 'phase' ? samePhase(state.phase, next as UpdatePhase) : state[key] === next;
    if (!same) changed = true;
  }
  return changed ? { ...state, ...changes } : state;
}

/** Where a finished error or "up to date" falls back to once the card closes. */
function settled(state: UpdateState): UpdatePhase {
  const kind = state.phase.kind;
  if (kind === 'error' || kind === 'current') return state.offer !== null ? AVAILABLE : IDLE;
  return state.phase;
}

function none(state: UpdateState, at: number): UpdateState {
  if (isBusy(state)) return state;
  return patch(state, { phase: { kind: state.manual ? 'current' : 'idle' }, offer: null, open: state.manual, checkedAt: at });
}

export function updateReducer(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case 'check':
      if (isBusy(state) || state.phase.kind === 'checking') return action.manual ? patch(state, { open: true, manual: true }) : state;
      return patch(state, {
        phase: { kind: 'checking' },
        manual: action.manual,
        open: action.manual || (state.open && state.offer !== null),
      });
    case 'found': {
      if (isBusy(state)) return state;
      if (!isNewer(action.offer.version, state.current)) return none(state, action.at);
      const sameOnOffer = state.offer !== null && state.offer.version === action.offer.version;
      const open = state.manual || action.offer.version !== state.later || (sameOnOffer && state.open);
      return { ...state, phase: AVAILABLE, offer: action.offer, checkedAt: action.at, open };
    }
    case 'none':
      return none(state, action.at);
    case 'failed': {
      const message = action.message.trim() === '' ? 'Unknown error.' : action.message.trim();
      switch (state.phase.kind) {
        case 'checking':
          if (state.manual) return patch(state, { phase: { kind: 'error', step: 'check', message }, open: true });
          return patch(state, { phase: state.offer !== null ? AVAILABLE : IDLE });
        case 'downloading':
          return patch(state, { phase: { kind: 'error', step: 'download', message }, open: true });
        case 'installing':
          return patch(state, { phase: { kind: 'error', step: 'install', message }, open: true });
        default:
          return state;
      }
    }
    case 'install':
      if (state.offer === null || isBusy(state)) return state;
      return patch(state, { phase: { kind: 'downloading', done: 0, total: 0 }, open: true });
    case 'progress':
      if (state.phase.kind !== 'downloading') return state;
      return patch(state, { phase: { kind: 'downloading', done: action.done, total: action.total } });
    case 'downloaded':
      if (state.phase.kind !== 'downloading') return state;
      return patch(state, { phase: { kind: 'installing' } });
    case 'later':
      if (isBusy(state)) return state;
      return patch(state, { open: false, manual: false, later: state.offer?.version ?? state.later, phase: settled(state) });
    case 'close':
      if (isBusy(state)) return state;
      return patch(state, { open: false, manual: false, phase: settled(state) });
    case 'reopen':
      if (state.offer === null) return state;
      return patch(state, { open: true, manual: true });
  }
}

// ---- Versions -------------------------------------------------------------------------------

const VERSION = /^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$/;

interface ParsedVersion {
  numbers: [string, string, string];
  pre: string | null;
}

function parseVersion(text: string): ParsedVersion | null {
  const m = VERSION.exec(text.trim());
  if (!m) return null;
  return { numbers: [m[1], m[2], m[3]], pre: m[4] ?? null };
}

export function isVersion(text: string): boolean {
  return parseVersion(text) !== null;
}

const sign = (n: number): -1 | 0 | 1 => (n < 0 ? -1 : n > 0 ? 1 : 0);

// Digit strings of any length, without rounding: the longer one (leading zeros aside) is larger.
function compareDigits(a: string, b: string): -1 | 0 | 1 {
  const x = a.replace(/^0+(?=\d)/, '');
  const y = b.replace(/^0+(?=\d)/, '');
  if (x.length !== y.length) return sign(x.length - y.length);
  return x < y ? -1 : x > y ? 1 : 0;
}

const DIGITS = /^\d+$/;

function compareIdentifiers(a: string, b: string): -1 | 0 | 1 {
  const da = DIGITS.test(a);
  const db = DIGITS.test(b);
  if (da && db) return compareDigits(a, b);
  if (da) return -1;
  if (db) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** -1, 0 or 1; any version is above a text that is not one. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const va = parseVersion(a);
  const vb = parseVersion(b);
  if (va === null || vb === null) return va !== null ? 1 : vb !== null ? -1 : 0;
  for (let i = 0; i < 3; i++) {
    const d = compareDigits(va.numbers[i], vb.numbers[i]);
    if (d !== 0) return d;
  }
  if (va.pre === null && vb.pre === null) return 0;
  if (va.pre === null) return 1;
  if (vb.pre === null) return -1;
  const pa = va.pre.split('.');
  const pb = vb.pre.split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    if (i >= pa.length) return -1;
    if (i >= pb.length) return 1;
    const d = compareIdentifiers(pa[i], pb[i]);
    if (d !== 0) return d;
  }
  return 0;
}

export function isNewer(a: string, b: string): boolean {
  return compareVersions(a, b) === 1;
}

// ---- Release notes --------------------------------------------------------------------------

const ONLY_NAME_AND_VERSION = /^quillmar\s+v?\d[A-Za-z0-9.+\-_]*$/i;
const HEADING = /^#{1,6}\s/;
const LIST_MARKER = /^(?:[-*+\u2022]|\d{1,2}[.)])\s+/;

/** The feed's notes as at most twelve short plain lines. */
export function parseReleaseNotes(text: string | null | undefined): string[] {
  const whole = typeof text === 'string' ? text.trim() : '';
  if (whole === '' || ONLY_NAME_AND_VERSION.test(whole)) return [];
  const lines: string[] = [];
  for (const raw of whole.split(/\r?\n/)) {
    let line = raw.trim();
    if (line === '' || HEADING.test(line)) continue;
    line = line
      .replace(LIST_MARKER, '')
      .replace(/\*\*(.+?)\*\*/g, '$1')
      .replace(/`([^`]*)`/g, '$1')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .trim();
    if (line === '') continue;
    if (line.length > NOTE_MAX_CHARS) line = `${line.slice(0, NOTE_MAX_CHARS - 1).trimEnd()}\u2026`;
    lines.push(line);
    if (lines.length === NOTES_MAX) break;
  }
  return lines;
}

// ---- Progress -------------------------------------------------------------------------------

const megabytes = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;

export function progressLabel(done: number, total: number): string {
  return total > 0 ? `${megabytes(Math.min(done, total))} of ${megabytes(total)}` : megabytes(done);
}

export function progressFraction(done: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(done)) return 0;
  return Math.min(1, Math.max(0, done / total));
}
