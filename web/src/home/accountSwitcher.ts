// Whether the account switcher is asked for. The home screen's avatar opens it; the sheet that
// lists the saved accounts shows itself from this state.
import { create } from 'zustand';

export const useAccountSwitcher = create<{ open: boolean }>(() => ({ open: false }));

export const openAccountSwitcher = () => useAccountSwitcher.setState({ open: true });
export const closeAccountSwitcher = () => useAccountSwitcher.setState({ open: false });
