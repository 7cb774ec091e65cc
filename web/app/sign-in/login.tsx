// The password and Quick Connect sign-in comes here.
import { Placeholder } from '../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Sign in" />;
}
