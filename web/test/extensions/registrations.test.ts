import { itemActions } from '@/detail/actions';
import { syncRegistrations, stopExtensions } from '@/extensions/registrations';
import type { InstalledExtension } from '@/extensions/store';
import { homeSections } from '@/home/sections';

import { recordOf } from './fixtures';

const action = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: `Action ${id}`, request: { path: `/${id}` }, ...extra });
const section = (id: string) => ({ id, title: `Row ${id}`, feed: `/${id}` });

function extensionOf(id: string, installedAt: number, over: Record<string, unknown> = {}, record: Partial<InstalledExtension> = {}) {
  return recordOf(
    { id, name: id, contributes: { itemActions: [action('a'), action('b', { destructive: true, icon: 'no.such.icon' })], homeSections: [section('s'), section('t')] }, ...over },
    { installedAt, ...record },
  );
}

const factory = jest.fn((extensionId: string, sectionId: string) => Object.assign(() => null, { displayName: `${extensionId}/${sectionId}` }));
const ours = <T extends { id: string }>(list: readonly T[]) => list.filter((e) => e.id.startsWith('ext.'));
const actionRows = () => ours(itemActions.list()).map((a) => [a.id, a.order, a.icon, a.destructive]);
const sectionRows = () => ours(homeSections.list()).map((s) => [s.id, s.order]);

afterEach(() => stopExtensions());

describe('what enabled extensions register', () => {
  it('orders the extensions by when they were installed, not by their place in the list', () => {
    // "late" is first in the list (an update moves a record to its end) but was installed after.
    syncRegistrations(factory, [extensionOf('late', 20), extensionOf('early', 10), extensionOf('off', 5, {}, { enabled: false })]);
    expect(actionRows()).toEqual([
      ['ext.early.a', 60, 'square.grid.2x2', false],
      ['ext.early.b', 60.01, 'square.grid.2x2', true],
      ['ext.late.a', 65, 'square.grid.2x2', false],
      ['ext.late.b', 65.01, 'square.grid.2x2', true],
    ]);
    expect(sectionRows()).toEqual([
      ['ext.early.s', 45],
      ['ext.early.t', 45.1],
      ['ext.late.s', 46],
      ['ext.late.t', 46.1],
    ]);
    expect(factory.mock.calls).toEqual([['early', 's'], ['early', 't'], ['late', 's'], ['late', 't']]);
  });

  it('registers again only when a manifest or a grant changed, and then takes every earlier entry back', () => {
    const first = extensionOf('tagger', 1);
    syncRegistrations(factory, [first]);
    const registered = ours(itemActions.list());
    factory.mockClear();

    // The same extensions again, or a change of something else (such as its settings), register nothing.
    syncRegistrations(factory, [{ ...first }]);
    expect(factory).not.toHaveBeenCalled();
    expect(ours(itemActions.list())).toEqual(registered);

    syncRegistrations(factory, [{ ...first, grants: { itemPath: true, jellyfinToken: false } }]);
    expect(factory).toHaveBeenCalledTimes(2);
    expect(ours(itemActions.list())).not.toEqual(registered);

    const fewer = extensionOf('tagger', 1, { contributes: { itemActions: [action('b')] } });
    syncRegistrations(factory, [fewer]);
    expect(actionRows()).toEqual([['ext.tagger.b', 60, 'square.grid.2x2', false]]);
    expect(sectionRows()).toEqual([]);

    syncRegistrations(factory, [{ ...fewer, enabled: false }]);
    expect(actionRows()).toEqual([]);
  });
});
