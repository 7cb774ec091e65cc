// Reserved address; it draws nothing.
export default function Screen() {
  return null;
}
