import { SignInStack } from '@/navigation/AuthStack';

export default SignInStack;
