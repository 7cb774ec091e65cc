import { TabStack } from '../../../src/shell/TabStack';

export const unstable_settings = { anchor: 'index' };

export default TabStack;
