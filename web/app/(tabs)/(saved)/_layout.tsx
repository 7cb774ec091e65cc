import { TabStack } from '@/navigation/TabStack';

export const unstable_settings = { anchor: 'downloads' };

export default TabStack;
