// The ordered registry behind the home screen's rows.
import { createRegistry } from '@/ui/registry';

interface Entry {
  id: string;
  order?: number;
  tag?: string;
}

const ids = (entries: readonly Entry[]) => entries.map((e) => e.id + (e.tag ? `:${e.tag}` : ''));

describe('a registry', () => {
  it('keeps entries by order, equal orders (and the default 100) in the order they came', () => {
    const registry = createRegistry<Entry>();
    registry.register({ id: 'late' });
    registry.register({ id: 'b', order: 20 });
    registry.register({ id: 'a', order: 10 });
    registry.register({ id: 'b2', order: 20 });
    registry.register({ id: 'first', order: 5 });
    expect(ids(registry.list())).toEqual(['first', 'a', 'b', 'b2', 'late']);
  });

  it('replaces an entry of the same id at the place of its order; its removal leaves the others', () => {
    const registry = createRegistry<Entry>();
    const heard: string[][] = [];
    registry.subscribe(() => heard.push(ids(registry.list())));
    registry.register({ id: 'a', order: 10 });
    const removeB = registry.register({ id: 'b', order: 20 });
    registry.register({ id: 'c', order: 30 });
    const removeNew = registry.register({ id: 'b', order: 5, tag: 'new' });
    expect(ids(registry.list())).toEqual(['b:new', 'a', 'c']);
    // The replaced entry's removal is no longer anyone's business.
    removeB();
    expect(ids(registry.list())).toEqual(['b:new', 'a', 'c']);
    removeNew();
    expect(ids(registry.list())).toEqual(['a', 'c']);
    expect(heard).toEqual([['a'], ['a', 'b'], ['a', 'b', 'c'], ['b:new', 'a', 'c'], ['a', 'c']]);
  });

  it('stops telling a listener once it has unsubscribed', () => {
    const registry = createRegistry<Entry>();
    const listener = jest.fn();
    const stop = registry.subscribe(listener);
    registry.register({ id: 'a' });
    stop();
    registry.register({ id: 'b' });
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
