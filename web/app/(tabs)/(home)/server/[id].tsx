// The screen of one saved server comes here.
import { Placeholder } from '../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Server" />;
}
