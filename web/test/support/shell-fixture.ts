// Helpers for evaluating the desktop glue as a fresh page would.

type DesktopModule = typeof import('@/desktop');

export type Call = [name: string, args: Record<string, unknown> | undefined];

/**
 * A stand-in for the shell's bridge object `window.__quillmarShell`. Only the real web view of
 * the desktop program injects the bridge, so unit tests record what the page sends instead.
 * `answer` decides each call's outcome; by default every command resolves with null.
 */
export function installFakeShell(
  options: {
    mediaBase?: string | null;
    answer?: (name: string, args: Record<string, unknown> | undefined) => Promise<unknown>;
  } = {},
) {
  const calls: Call[] = [];
  const answer = options.answer ?? (() => Promise.resolve(null));
  window.__quillmarShell = {
    invoke(name, args) {
      calls.push([name, args]);
      return answer(name, args);
    },
    mediaBase: options.mediaBase ?? null,
  };
  return calls;
}

const pageGlobals = [
  '__quillmarShell',
  '__quillmarDesktop',
  '__QUILLMAR_MPV__',
  '__QUILLMAR_DATA_DIR__',
  '__QUILLMAR_VERSION__',
  '__QUILLMAR_AUTO_UPDATE__',
  '__QUILLMAR_INVITE_SITE__',
] as const;

export function clearPageGlobals() {
  for (const name of pageGlobals) delete window[name];
}

/** Evaluates the glue afresh, as a page load does; its values are read at this moment. */
export function importDesktop(): DesktopModule {
  let loaded: DesktopModule | undefined;
  jest.isolateModules(() => {
    loaded = require('@/desktop');
  });
  return loaded!;
}

/** A page load up to the root layout's start: the glue evaluated afresh and installed. */
export function loadDesktop(): DesktopModule {
  const desktop = importDesktop();
  desktop.installDesktop();
  return desktop;
}

/**
 * Runs `body` and fails if any promise rejection is left unhandled meanwhile. Rejections are
 * reported on a later turn, so it waits one macrotask before looking.
 */
export async function withoutUnhandledRejections(body: () => void | Promise<void>) {
  const unhandled: unknown[] = [];
  const record = (reason: unknown) => unhandled.push(reason);
  process.on('unhandledRejection', record);
  try {
    await body();
    await new Promise((resolve) => setTimeout(resolve, 0));
  } finally {
    process.off('unhandledRejection', record);
  }
  expect(unhandled).toEqual([]);
}
