// Pressing the tab that is already chosen takes its stack back to its first screen, as tab bars
// do everywhere. The page's tab list reports only a change of tab, so the press is read from the
// page itself: a pointer or key press that starts on the chosen tab and ends in a click on it.
import { router, useNavigationContainerRef } from 'expo-router';
import { useEffect } from 'react';
import { Platform } from 'react-native';

const MAIN_TAB = '[role="tablist"][aria-label="Main"] [role="tab"]';

function chosenTab(target: EventTarget | null): Element | null {
  const tab = target instanceof Element ? target.closest(MAIN_TAB) : null;
  return tab?.getAttribute('aria-selected') === 'true' ? tab : null;
}

interface NavState {
  type?: string;
  index?: number;
  routes: readonly { state?: NavState }[];
}

/** Whether a stack on the way to the screen shown has a screen to go back to. */
function canPop(state: NavState | undefined): boolean {
  for (let s = state; s !== undefined; s = s.routes[s.index ?? 0]?.state) {
    if (s.type === 'stack' && s.routes.length > 1) return true;
  }
  return false;
}

export function usePopChosenTab(): void {
  // The whole navigation state: the router's own copy of it can still be the partial one the
  // address gave at load, without the tab's anchor screen.
  const navigation = useNavigationContainerRef();
  useEffect(() => {
    if (Platform.OS !== 'web' || typeof document === 'undefined') return;
    // Taken before the tab list's own handlers, which choose the pressed tab at once.
    let pressed: Element | null = null;
    const onPointerDown = (event: PointerEvent) => {
      pressed = chosenTab(event.target);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') pressed = chosenTab(event.target);
    };
    const onClick = (event: MouseEvent) => {
      const tab = pressed;
      pressed = null;
      if (tab === null || chosenTab(event.target) !== tab) return;
      if (canPop(navigation.isReady() ? (navigation.getRootState() as NavState | undefined) : undefined)) router.dismissAll();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('click', onClick, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('click', onClick, true);
    };
  }, [navigation]);
}
