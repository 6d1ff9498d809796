const spend = {
  title: 'Make this video clip?',
  body: 'An agent asks {provider} to make a video clip. It is paid from your credits.',
  model: 'Model: {model}',
  seconds: 'Length: {s} s',
  prompt: 'Prompt',
  allow: 'Allow',
  deny: 'Don’t make it',
  noBalance: 'Your {provider} credits ran out, so nothing was made. Top up from the account button at the top right.',
  dismiss: 'OK',
};
export default spend;
