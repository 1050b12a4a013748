// Who takes a dropped file: the newest subscriber still shown (an open dialog
// over the view beneath it), so one drop is handled once.
const owners: object[] = [];

export interface DropClaim {
  mine(): boolean;
  release(): void;
}

export function claimDrops(): DropClaim {
  const token = {};
  owners.push(token);
  return {
    mine: () => owners.at(-1) === token,
    release: () => {
      const at = owners.indexOf(token);
      if (at >= 0) owners.splice(at, 1);
    },
  };
}
