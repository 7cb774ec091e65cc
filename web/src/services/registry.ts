// The one seam between the page's services and the code that uses them. The composition module
// builds every service once, with its ports, and registers it here in one call; screens, hooks,
// sessions and the shared layers all reach a service the same way, through the slot that names it.
//
// A slot is declared by the code that needs the service, next to the service's type, so this
// module imports nothing and sits at the bottom of the layout: the API client, the query cache and
// the artwork view, which no feature may be imported into, read their slots like any screen does.
// A React context would serve the screens alone and leave the sessions, the query functions and
// the request hooks a second way in; the services are made once per page and never replaced, so
// nothing has to re-render when they appear and one plain accessor is enough for both.
//
// A service is made on first use, as the sessions and the download manager always were, so
// registering them asks the shell nothing and starts no player.

export interface ServiceSlot<T> {
  readonly name: string;
  /** The registered service, made on its first use; the slot's stand-in while none is registered. */
  get(): T;
}

/** One service for one slot, as the composition module hands it over. */
export interface Provision {
  readonly slot: ServiceSlot<unknown>;
  readonly make: () => unknown;
}

interface Entry {
  make: () => unknown;
  made: boolean;
  value: unknown;
}

const entries = new Map<ServiceSlot<unknown>, Entry>();

/**
 * Names a service that the composition module supplies. `absent` is what the slot answers while
 * nothing is registered, for a part the page can do without (no downloads, no reachability yet);
 * a slot without it throws, since its callers cannot work without the service.
 */
export function serviceSlot<T>(name: string, absent?: () => T): ServiceSlot<T> {
  let standIn: { value: T } | null = null;
  const slot: ServiceSlot<T> = {
    name,
    get() {
      const entry = entries.get(slot as ServiceSlot<unknown>);
      if (entry !== undefined) {
        if (!entry.made) {
          entry.value = entry.make();
          entry.made = true;
        }
        return entry.value as T;
      }
      if (absent === undefined) throw new Error(`No ${name} is registered; the composition module registers it at start-up.`);
      standIn ??= { value: absent() };
      return standIn.value;
    },
  };
  return slot;
}

export function provide<T>(slot: ServiceSlot<T>, make: () => T): Provision {
  return { slot: slot as ServiceSlot<unknown>, make };
}

/**
 * Registers the services, each made when it is first asked for. Answers the function that takes
 * them back again, leaving any that were registered anew since.
 */
export function registerServices(provisions: readonly Provision[]): () => void {
  const own = new Map<ServiceSlot<unknown>, Entry>();
  for (const { slot, make } of provisions) {
    const entry: Entry = { make, made: false, value: undefined };
    own.set(slot, entry);
    entries.set(slot, entry);
  }
  return () => {
    for (const [slot, entry] of own) if (entries.get(slot) === entry) entries.delete(slot);
  };
}

/** Whether a service is registered for `slot`, whatever its stand-in. */
export function isRegistered(slot: ServiceSlot<unknown>): boolean {
  return entries.has(slot);
}
