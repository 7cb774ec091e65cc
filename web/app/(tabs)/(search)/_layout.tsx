import { TabStack } from '@/navigation/TabStack';

export const unstable_settings = { anchor: 'search' };

export default TabStack;
