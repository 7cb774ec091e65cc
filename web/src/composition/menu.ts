// The application menu's items that move the page: the shell announces them like any other menu
// command, and the page's router follows.
import { onMenuCommand, type MenuId, type Unsubscribe } from '@/desktop';

/** The routing operations the menu uses; the router's own, once its navigation exists. */
export interface MenuNavigator {
  navigate(path: string): void;
  canGoBack(): boolean;
  back(): void;
}

const menuRoutes = new Map<MenuId, string>([
  ['settings', '/settings'],
  ['search', '/search'],
  ['home', '/'],
  ['library', '/libraries'],
  ['music', '/music'],
]);

/** Moves `navigator` on each menu command until the answered function is called. */
export function followMenu(navigator: MenuNavigator): Unsubscribe {
  return onMenuCommand((id) => {
    if (id === 'back') {
      if (navigator.canGoBack()) navigator.back();
      return;
    }
    const route = menuRoutes.get(id);
    if (route !== undefined) navigator.navigate(route);
  });
}
