// The server address screen, with servers on the local network and nearby join, comes here.
import { Placeholder } from '../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Sign in" logo />;
}
