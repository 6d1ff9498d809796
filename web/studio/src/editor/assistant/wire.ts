// What the studio's chat routes and events carry for the assistant: conversations, turns, messages,
// parts, tool calls, asks and references, as JSON.

/** One JSON object of the chat. Its fields stay open on purpose: each agent program adds fields of
 *  its own and the shapes grow with them, so the assistant reads every field where it uses it,
 *  leniently, and a field it does not know is carried along unread. */
export type Obj = Record<string, any>;
