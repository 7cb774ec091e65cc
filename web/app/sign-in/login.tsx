import { LoginScreen } from '../../src/signin/LoginScreen';

export default LoginScreen;
