// The list of the user's libraries comes here.
import { Placeholder } from '../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Library" />;
}
