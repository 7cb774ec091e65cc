// The folders above an item, nearest first, as Jellyfin 10.10 answers /Items/{id}/Ancestors: the
// item's parents up to its library's collection folder, then the root folder, each as the user
// sees it. Unknown items are 404.
export function addAncestorRoutes({ route, self, itemOr404, getItem, dto }) {
  route("GET", "/Items/{itemId}/Ancestors", (ctx) => {
    const user = self(ctx);
    const chain = [];
    const seen = new Set();
    let current = itemOr404(ctx.params.itemId);
    while (current.ParentId && !seen.has(current.ParentId)) {
      seen.add(current.ParentId);
      const parent = getItem(current.ParentId);
      if (!parent) break;
      chain.push(parent);
      current = parent;
    }
    const root = { Id: "e9d5075a555c1cbc394eec4cef295274", Name: "Media Folders", Type: "AggregateFolder", IsFolder: true };
    return [...chain.map((item) => dto(item, user.Id, null)), root];
  });
}
