import { SignInStack } from '../../src/shell/AuthStack';

export default SignInStack;
