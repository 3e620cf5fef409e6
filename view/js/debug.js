// The debugging panel: one test message at a time, and the live test consumer.
'use strict';

async function openProducer(button) {
  const target = await currentTarget();
  if (!target) return;
  const value = document.getElementById('debug-producer-value').value;
  if (value === '') {
    await warning('value不能为空');
    return;
  }
  const key = document.getElementById('debug-producer-key').value;
  const answer = await view.OpenProducer(target[0], target[1], key, value);
  if (typeof answer !== 'string') return;
  const sent = JSON.parse(answer);
  document.getElementById('debug-producer-info').textContent =
    `生产成功.Partition=${sent.Partition};Offset=${sent.Offset}`;
}

async function openConsumer(button) {
  document.querySelector('#consumer-data tbody').replaceChildren();
  await closeViewer();
  const group = document.getElementById('debug-consumer-groupid').value;
  const target = await currentTarget();
  if (!target) return;
  if (group === '') {
    await warning('groupID不能为空');
    return;
  }
  if ((await view.OpenConsumer(target[0], target[1], group)) === 1) setRunning(button, true);
}

async function closeConsumer() {
  if ((await view.CloseConsumer()) === 1) {
    setRunning(document.getElementById('debug-consumer'), false, '启动');
  }
}

// Keys and values of 15 characters or more show their first 15 and "...".
function cut(text) {
  const characters = Array.from(String(text));
  return characters.length >= 15 ? `${characters.slice(0, 15).join('')}...` : String(text);
}

function CB_loadConsumerData(message) {
  const m = JSON.parse(message);
  document.querySelector('#consumer-data tbody').prepend(
    tableRow([m.Offset, m.Partition, cut(m.Value), m.Timestamp, cut(m.Key)]));
}

function CB_closeConsumer() {
  setRunning(document.getElementById('debug-consumer'), false, '启动');
}
