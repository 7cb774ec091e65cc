// The home screen with its rows comes here.
import { Placeholder } from '../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Home" logo />;
}
