// What the update card and the settings row say in each phase.
import { initialUpdateState, type UpdatePhase, type UpdateState } from '@/updates/state';
import { cardSubtitle, cardTitle } from '@/updates/UpdateCardHost';
import { updateRowValue } from '@/updates/UpdateSettingsRow';

const offer = { version: '2.1.0', notes: [], date: null };
const at = (phase: UpdatePhase, changes: Partial<UpdateState> = {}): UpdateState => ({ ...initialUpdateState('2.0.0', null), phase, ...changes });

it.each<[string, UpdateState, string, string, string | undefined]>([
  ['never checked', at({ kind: 'idle' }), 'Quillmar', 'You have version 2.0.0.', undefined],
  ['checked, nothing new', at({ kind: 'idle' }, { checkedAt: 5 }), 'Quillmar', 'You have version 2.0.0.', 'Up to date'],
  ['checking', at({ kind: 'checking' }), 'Checking for updates', 'You have version 2.0.0.', 'Checking…'],
  ['up to date', at({ kind: 'current' }, { checkedAt: 5 }), 'Quillmar is up to date', 'Version 2.0.0 is the newest version.', 'Up to date'],
  ['available', at({ kind: 'available' }, { offer }), 'Quillmar 2.1.0 is available', 'You have version 2.0.0.', '2.1.0 is available'],
  ['downloading', at({ kind: 'downloading', done: 1, total: 2 }, { offer }), 'Downloading Quillmar 2.1.0', 'You can continue to use Quillmar.', 'Downloading…'],
  ['downloading without an offer', at({ kind: 'downloading', done: 1, total: 2 }), 'Downloading Quillmar', 'You can continue to use Quillmar.', 'Downloading…'],
  ['installing', at({ kind: 'installing' }, { offer }), 'Installing Quillmar 2.1.0', 'You can continue to use Quillmar.', 'Installing…'],
  ['failed check', at({ kind: 'error', step: 'check', message: 'x' }), 'Cannot check for updates', 'Make sure that this computer is online, then try again.', 'Failed'],
  ['failed download', at({ kind: 'error', step: 'download', message: 'x' }, { offer }), 'The download failed', 'You have version 2.0.0. Nothing changed.', 'Failed'],
  ['failed install', at({ kind: 'error', step: 'install', message: 'x' }, { offer }), 'The update did not install', 'You have version 2.0.0. Nothing changed.', 'Failed'],
])('%s', (_name, state, title, subtitle, row) => {
  expect([cardTitle(state), cardSubtitle(state), updateRowValue(state)]).toEqual([title, subtitle, row]);
});
