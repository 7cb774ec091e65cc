import { TabStack } from '@/navigation/TabStack';

export const unstable_settings = { anchor: 'index' };

export default TabStack;
