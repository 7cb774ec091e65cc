// The server address screen, for a further account, comes here.
import { Placeholder } from '../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Add account" />;
}
