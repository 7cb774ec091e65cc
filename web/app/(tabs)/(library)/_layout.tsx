import { TabStack } from '@/navigation/TabStack';

export const unstable_settings = { anchor: 'libraries' };

export default TabStack;
