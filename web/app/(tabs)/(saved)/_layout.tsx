import { TabStack } from '../../../src/shell/TabStack';

export const unstable_settings = { anchor: 'downloads' };

export default TabStack;
