import { SignInStack } from '@/navigation/AuthStack';

// The address screen lies beneath the sign-in screen even when the page opened on the latter (a
// reload, a link), so its back arrow always leads there.
export const unstable_settings = { anchor: 'index' };

export default SignInStack;
