import { AddAccountStack } from '../../src/shell/AuthStack';

export default AddAccountStack;
