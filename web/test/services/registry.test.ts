// The service registry: slots answer their stand-in until a service is registered, a service is
// made once and only when first asked for, and taking a registration back leaves a newer one.
import { isRegistered, provide, registerServices, serviceSlot } from '@/services/registry';

it('answers the stand-in until a service is registered, and again once it is taken back', () => {
  const slot = serviceSlot('greeting', () => 'nobody here');
  expect(slot.get()).toBe('nobody here');
  const withdraw = registerServices([provide(slot, () => 'hello')]);
  expect([slot.get(), isRegistered(slot)]).toEqual(['hello', true]);
  withdraw();
  expect([slot.get(), isRegistered(slot)]).toEqual(['nobody here', false]);
});

it('refuses a slot without a stand-in while nothing is registered, naming the service', () => {
  const slot = serviceSlot<number>('meter');
  expect(() => slot.get()).toThrow('No meter is registered; the composition module registers it at start-up.');
});

it('makes a service on its first use, once, and not before', () => {
  const made: string[] = [];
  const first = serviceSlot<{ name: string }>('first');
  const second = serviceSlot<{ name: string }>('second');
  const withdraw = registerServices([
    provide(first, () => (made.push('first'), { name: 'one' })),
    provide(second, () => (made.push('second'), { name: 'two' })),
  ]);
  expect(made).toEqual([]);
  const one = first.get();
  expect(first.get()).toBe(one);
  expect(made).toEqual(['first']);
  withdraw();
});

it('takes back only its own registrations', () => {
  const slot = serviceSlot('player', () => 'none');
  const other = serviceSlot('queue', () => 'none');
  const older = registerServices([provide(slot, () => 'older'), provide(other, () => 'older queue')]);
  const newer = registerServices([provide(slot, () => 'newer')]);
  older();
  expect([slot.get(), other.get()]).toEqual(['newer', 'none']);
  newer();
  expect(slot.get()).toBe('none');
});
