// The ledger service origin, fixed when the client is built
// (QUILLORY_LEDGER_ORIGIN); also the update host of the boot module.
export const LEDGER_ORIGIN = import.meta.env.QUILLORY_LEDGER_ORIGIN
