// The update state's rules, the version order and the shaping of release notes, as tables.
import {
  compareVersions,
  initialUpdateState,
  isNewer,
  isVersion,
  parseReleaseNotes,
  progressFraction,
  progressLabel,
  retryAction,
  updateReducer,
  type UpdateAction,
  type UpdateOffer,
  type UpdateState,
} from '@/updates/state';

const offer = (version: string, notes: string[] = []): UpdateOffer => ({ version, notes, date: null });
const base = initialUpdateState('1.0.0', null);
const st = (changes: Partial<UpdateState>): UpdateState => ({ ...base, ...changes });

const CHECKING = { kind: 'checking' } as const;
const AVAILABLE = { kind: 'available' } as const;
const IDLE = { kind: 'idle' } as const;
const CURRENT = { kind: 'current' } as const;
const INSTALLING = { kind: 'installing' } as const;
const downloading = (done = 0, total = 0) => ({ kind: 'downloading', done, total }) as const;
const error = (step: 'check' | 'download' | 'install', message = 'boom') => ({ kind: 'error', step, message }) as const;

const O2 = offer('1.1.0', ['Faster']);
const O3 = offer('1.2.0');

// (name, state, action, expected state or "same" for the very same object)
const rules: [string, UpdateState, UpdateAction, UpdateState | 'same'][] = [
  // check
  ['manual check starts checking and opens', base, { type: 'check', manual: true }, st({ phase: CHECKING, manual: true, open: true })],
  ['automatic check stays closed', base, { type: 'check', manual: false }, st({ phase: CHECKING })],
  ['automatic check keeps an open card with an offer open', st({ phase: AVAILABLE, offer: O2, open: true }), { type: 'check', manual: false }, st({ phase: CHECKING, offer: O2, open: true })],
  ['automatic check closes an open card without offer', st({ phase: CURRENT, open: true, manual: true }), { type: 'check', manual: false }, st({ phase: CHECKING })],
  ['manual check while downloading only opens', st({ phase: downloading(5, 10), offer: O2 }), { type: 'check', manual: true }, st({ phase: downloading(5, 10), offer: O2, open: true, manual: true })],
  ['automatic check while installing changes nothing', st({ phase: INSTALLING, offer: O2, open: true }), { type: 'check', manual: false }, 'same'],
  ['manual check while checking only opens', st({ phase: CHECKING }), { type: 'check', manual: true }, st({ phase: CHECKING, open: true, manual: true })],
  ['automatic check while checking changes nothing', st({ phase: CHECKING }), { type: 'check', manual: false }, 'same'],
  // found
  ['automatic find of a new version opens', st({ phase: CHECKING }), { type: 'found', offer: O2, at: 5 }, st({ phase: AVAILABLE, offer: O2, checkedAt: 5, open: true })],
  ['automatic find of the postponed version stays closed', st({ phase: CHECKING, later: '1.1.0' }), { type: 'found', offer: O2, at: 5 }, st({ phase: AVAILABLE, offer: O2, checkedAt: 5, later: '1.1.0' })],
  ['manual find of the postponed version opens', st({ phase: CHECKING, later: '1.1.0', manual: true, open: true }), { type: 'found', offer: O2, at: 5 }, st({ phase: AVAILABLE, offer: O2, checkedAt: 5, later: '1.1.0', manual: true, open: true })],
  ['a version newer than the postponed one opens', st({ phase: CHECKING, later: '1.1.0' }), { type: 'found', offer: O3, at: 5 }, st({ phase: AVAILABLE, offer: O3, checkedAt: 5, later: '1.1.0', open: true })],
  ['the postponed version already open stays open', st({ phase: CHECKING, later: '1.1.0', offer: O2, open: true }), { type: 'found', offer: O2, at: 5 }, st({ phase: AVAILABLE, offer: O2, checkedAt: 5, later: '1.1.0', open: true })],
  ['the running version counts as nothing new (manual)', st({ phase: CHECKING, manual: true, open: true }), { type: 'found', offer: offer('1.0.0'), at: 7 }, st({ phase: CURRENT, manual: true, open: true, checkedAt: 7 })],
  ['an older version counts as nothing new (automatic)', st({ phase: CHECKING }), { type: 'found', offer: offer('0.9.0'), at: 7 }, st({ phase: IDLE, checkedAt: 7 })],
  ['found while busy changes nothing', st({ phase: downloading(), offer: O2, open: true }), { type: 'found', offer: O3, at: 5 }, 'same'],
  // none
  ['manual none is current and open', st({ phase: CHECKING, manual: true, open: true }), { type: 'none', at: 9 }, st({ phase: CURRENT, manual: true, open: true, checkedAt: 9 })],
  ['automatic none drops the offer and closes', st({ phase: CHECKING, offer: O2, open: true }), { type: 'none', at: 9 }, st({ phase: IDLE, checkedAt: 9 })],
  ['none while busy changes nothing', st({ phase: INSTALLING, offer: O2 }), { type: 'none', at: 9 }, 'same'],
  // failed
  ['manual check failure shows the error', st({ phase: CHECKING, manual: true, open: true }), { type: 'failed', message: '  offline ' }, st({ phase: error('check', 'offline'), manual: true, open: true })],
  ['an empty message becomes "Unknown error."', st({ phase: CHECKING, manual: true, open: true }), { type: 'failed', message: '  ' }, st({ phase: error('check', 'Unknown error.'), manual: true, open: true })],
  ['automatic check failure is quiet, back to the offer', st({ phase: CHECKING, offer: O2 }), { type: 'failed', message: 'x' }, st({ phase: AVAILABLE, offer: O2 })],
  ['automatic check failure is quiet, idle', st({ phase: CHECKING }), { type: 'failed', message: 'x' }, st({ phase: IDLE })],
  ['download failure', st({ phase: downloading(3, 9), offer: O2 }), { type: 'failed', message: 'boom' }, st({ phase: error('download'), offer: O2, open: true })],
  ['install failure', st({ phase: INSTALLING, offer: O2, open: true }), { type: 'failed', message: 'boom' }, st({ phase: error('install'), offer: O2, open: true })],
  ['failure in another phase changes nothing', st({ phase: AVAILABLE, offer: O2 }), { type: 'failed', message: 'x' }, 'same'],
  // install, progress, downloaded
  ['install starts downloading and opens', st({ phase: AVAILABLE, offer: O2 }), { type: 'install' }, st({ phase: downloading(), offer: O2, open: true })],
  ['install retries after a failed download', st({ phase: error('download'), offer: O2, open: true }), { type: 'install' }, st({ phase: downloading(), offer: O2, open: true })],
  ['install without an offer changes nothing', st({ phase: IDLE }), { type: 'install' }, 'same'],
  ['install while busy changes nothing', st({ phase: downloading(1, 2), offer: O2, open: true }), { type: 'install' }, 'same'],
  ['progress replaces the numbers', st({ phase: downloading(1, 2), offer: O2, open: true }), { type: 'progress', done: 5, total: 10 }, st({ phase: downloading(5, 10), offer: O2, open: true })],
  ['the same progress twice changes nothing', st({ phase: downloading(5, 10), offer: O2, open: true }), { type: 'progress', done: 5, total: 10 }, 'same'],
  ['progress outside a download changes nothing', st({ phase: INSTALLING, offer: O2 }), { type: 'progress', done: 5, total: 10 }, 'same'],
  ['downloaded goes on to installing', st({ phase: downloading(10, 10), offer: O2, open: true }), { type: 'downloaded' }, st({ phase: INSTALLING, offer: O2, open: true })],
  ['downloaded outside a download changes nothing', st({ phase: error('download'), offer: O2, open: true }), { type: 'downloaded' }, 'same'],
  // later, close, reopen
  ['later postpones the offered version', st({ phase: AVAILABLE, offer: O2, open: true, manual: true }), { type: 'later' }, st({ phase: AVAILABLE, offer: O2, later: '1.1.0' })],
  ['later after an error settles on the offer', st({ phase: error('download'), offer: O2, open: true }), { type: 'later' }, st({ phase: AVAILABLE, offer: O2, later: '1.1.0' })],
  ['later without an offer keeps the postponed version', st({ phase: error('check'), later: '0.5.0', open: true, manual: true }), { type: 'later' }, st({ phase: IDLE, later: '0.5.0' })],
  ['later while busy changes nothing', st({ phase: downloading(), offer: O2, open: true }), { type: 'later' }, 'same'],
  ['close settles "up to date"', st({ phase: CURRENT, open: true, manual: true }), { type: 'close' }, st({ phase: IDLE })],
  ['close keeps an offer and the postponed version', st({ phase: AVAILABLE, offer: O2, open: true, later: '0.5.0' }), { type: 'close' }, st({ phase: AVAILABLE, offer: O2, later: '0.5.0' })],
  ['close while installing changes nothing', st({ phase: INSTALLING, offer: O2, open: true }), { type: 'close' }, 'same'],
  ['close of a closed card changes nothing', st({ phase: AVAILABLE, offer: O2 }), { type: 'close' }, 'same'],
  ['reopen with an offer opens as asked for', st({ phase: AVAILABLE, offer: O2, later: '1.1.0' }), { type: 'reopen' }, st({ phase: AVAILABLE, offer: O2, later: '1.1.0', open: true, manual: true })],
  ['reopen without an offer changes nothing', st({ phase: IDLE }), { type: 'reopen' }, 'same'],
];

describe('updateReducer', () => {
  it.each(rules)('%s', (_name, state, action, expected) => {
    const next = updateReducer(state, action);
    if (expected === 'same') expect(next).toBe(state);
    else expect(next).toEqual(expected);
  });

  it('starts idle with the running version and the stored postponed one', () => {
    expect(initialUpdateState(null, '')).toEqual(st({ current: '0.0.0' }));
    expect(initialUpdateState('2.0.0', '2.1.0')).toEqual(st({ current: '2.0.0', later: '2.1.0' }));
  });

  it.each([
    [st({ phase: error('check') }), 'check'],
    [st({ phase: error('check'), offer: O2 }), 'check'],
    [st({ phase: error('download'), offer: O2 }), 'install'],
    [st({ phase: error('install'), offer: O2 }), 'install'],
    [st({ phase: error('download') }), 'check'],
    [st({ phase: AVAILABLE, offer: O2 }), null],
  ] as const)('retries %j with %s', (state, expected) => {
    expect(retryAction(state)).toBe(expected);
  });
});

describe('compareVersions', () => {
  it.each([
    ['1.2.3', '1.2.3-beta.1', 1],
    ['1.2.3-beta.2', '1.2.3-beta.1', 1],
    ['1.2.3-beta.11', '1.2.3-beta.2', 1],
    ['1.2.3-alpha', '1.2.3-1', 1],
    ['1.2.3-alpha.1', '1.2.3-alpha', 1],
    ['1.2.3-alpha', '1.2.3-beta', -1],
    ['v1.2.3', '1.2.3', 0],
    [' 1.2.3 ', '1.2.3+build.7', 0],
    ['1.10.0', '1.9.9', 1],
    ['2.0.0', '10.0.0', -1],
    ['1.0.0', 'not a version', 1],
    ['1.0', '1.0.0', -1],
    ['nothing', 'else', 0],
    ['99999999999999999999.0.0', '99999999999999999998.0.0', 1],
    ['01.2.3', '1.2.3', 0],
  ])('%s against %s gives %d', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
    expect(compareVersions(b, a)).toBe(-expected || 0);
    expect(isNewer(a, b)).toBe(expected === 1);
  });

  it.each([
    ['1.2.3', true],
    ['v1.2.3-rc.1+sha.5', true],
    ['1.2', false],
    ['V1.2.3', false],
    ['1.2.3-', false],
    ['1.2.3 beta', false],
  ])('isVersion(%s) is %s', (text, expected) => {
    expect(isVersion(text)).toBe(expected);
  });
});

describe('parseReleaseNotes', () => {
  const long = 'x'.repeat(200);
  it.each([
    ['nothing', null, []],
    ['blank text', '  \n ', []],
    ['only the product name and version', 'Quillmar 1.2.3', []],
    ['only the name with a v and a build', '  quillmar   v1.2.3-beta_2+x ', []],
    ['headings and empty lines are skipped', '# Quillmar 1.2\n\n## Fixes\nFaster start', ['Faster start']],
    [
      'list markers are removed',
      '- one\n* two\n+ three\n\u2022 four\n1. five\n12) six\n123. seven',
      ['one', 'two', 'three', 'four', 'five', 'six', '123. seven'],
    ],
    ['marks and links become their text', 'Use **bold** and `code` and [the guide](https://example.com/g)', ['Use bold and code and the guide']],
    ['carriage returns are line ends', 'a\r\nb\r\n', ['a', 'b']],
    ['a long line is cut with an ellipsis', long, [`${'x'.repeat(139)}\u2026`]],
    ['a cut line loses its trailing blanks', `${'y'.repeat(130)}          ${'z'.repeat(20)}`, [`${'y'.repeat(130)}\u2026`]],
    ['twelve lines at most', Array.from({ length: 20 }, (_, i) => `line ${i}`).join('\n'), Array.from({ length: 12 }, (_, i) => `line ${i}`)],
  ])('%s', (_name, text, expected) => {
    expect(parseReleaseNotes(text)).toEqual(expected);
  });
});

describe('progress', () => {
  it.each([
    [0, 0, '0.0 MB', 0],
    [1_250_000, 0, '1.3 MB', 0],
    [2_500_000, 10_000_000, '2.5 MB of 10.0 MB', 0.25],
    [12_000_000, 10_000_000, '10.0 MB of 10.0 MB', 1],
    [Number.NaN, 10, 'NaN MB of 0.0 MB', 0],
  ])('%d of %d', (done, total, label, fraction) => {
    if (!Number.isNaN(done)) expect(progressLabel(done, total)).toBe(label);
    expect(progressFraction(done, total)).toBe(fraction);
  });
});
