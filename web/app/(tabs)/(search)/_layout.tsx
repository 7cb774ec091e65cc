import { TabStack } from '../../../src/shell/TabStack';

export const unstable_settings = { anchor: 'search' };

export default TabStack;
