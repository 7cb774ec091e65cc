// The administration screen of one user. It shows the screen's name, "User", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="User" />;
}
