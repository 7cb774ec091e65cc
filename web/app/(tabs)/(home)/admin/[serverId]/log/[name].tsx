// The viewer of one server log file comes here.
import { Placeholder } from '../../../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Log" />;
}
