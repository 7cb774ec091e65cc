// The desktop's own pop-up menu for a right click on something the page draws: the shell makes
// it of native items at the pointer and names the item chosen in the event "shell://menu-item".
// Outside the desktop there is none, and the browser keeps its own menu.
import { invokeBuiltin, isDesktop } from './shell';

export interface MenuChoice {
  label: string;
  run(): void;
}

const CHOSEN_EVENT = 'shell://menu-item';
const ignore = () => {};

let listening: Promise<unknown> | null = null;
let shown: { prefix: string; choices: readonly MenuChoice[]; handles: number[] } | null = null;
let menus = 0;

const handleOf = (answer: unknown): number => {
  const rid = (answer as { rid?: unknown } | null)?.rid;
  if (typeof rid !== 'number') throw new Error('The shell made no menu item.');
  return rid;
};

// The items of the menu shown last are let go once it has done its work, or when the next opens.
function forget(): void {
  const handles = shown?.handles ?? [];
  shown = null;
  for (const rid of handles) invokeBuiltin('resources:close', { rid }).catch(ignore);
}

function chosen(id: unknown): void {
  const menu = shown;
  if (menu === null || typeof id !== 'string' || !id.startsWith(menu.prefix)) return;
  const choice = menu.choices[Number(id.slice(menu.prefix.length))];
  forget();
  choice?.run();
}

function listen(): Promise<unknown> {
  listening ??= invokeBuiltin('event:listen', {
    event: CHOSEN_EVENT,
    handler: (event: { payload?: { id?: unknown } }) => chosen(event.payload?.id),
  }).catch((error: unknown) => {
    listening = null;
    throw error;
  });
  return listening;
}

/** Shows `choices` as the desktop's menu with its corner at `at` (page pixels). */
export async function popUpMenu(choices: readonly MenuChoice[], at: { x: number; y: number }): Promise<void> {
  if (!isDesktop || choices.length === 0) return;
  await listen();
  forget();
  const prefix = `qm-menu-${++menus}-`;
  const handles: number[] = [];
  shown = { prefix, choices, handles };
  for (const [index, choice] of choices.entries()) {
    handles.push(handleOf(await invokeBuiltin('menu:new', { kind: 'item', id: `${prefix}${index}`, text: choice.label })));
  }
  const menu = handleOf(await invokeBuiltin('menu:new', { kind: 'menu', items: [...handles] }));
  handles.push(menu);
  await invokeBuiltin('menu:popup', { rid: menu, at: { x: Math.round(at.x), y: Math.round(at.y) } });
}

interface PointerPlace {
  clientX: number;
  clientY: number;
  preventDefault(): void;
}

/**
 * The right-click handler of a row with these actions: in the desktop, its own menu instead of
 * the web view's; elsewhere nothing, so the browser's menu stays.
 */
export function contextMenuOf(choices: () => readonly MenuChoice[]): ((event: PointerPlace) => void) | undefined {
  if (!isDesktop) return undefined;
  return (event) => {
    event.preventDefault();
    popUpMenu(choices(), { x: event.clientX, y: event.clientY }).catch((error: unknown) => console.warn('[menu] the menu could not open', error));
  };
}
