import { TabStack } from '@/navigation/TabStack';

export const unstable_settings = { anchor: 'music' };

export default TabStack;
