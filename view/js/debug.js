// The debugging panel: one test message at a time, and the live test consumer.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const button = () => document.getElementById('debug-consumer');

  // Keys and values of 15 characters or more show their first 15 and "...".
  function cut(text) {
    const characters = Array.from(String(text));
    return characters.length >= 15 ? `${characters.slice(0, 15).join('')}...` : String(text);
  }

  Zq.debug = {
    async produce() {
      const target = await Zq.cluster.target();
      if (!target) return;
      const value = document.getElementById('debug-producer-value').value;
      if (value === '') {
        await Zq.dialogs.warning(Zq.i18n.t('debug.value.missing'));
        return;
      }
      const key = document.getElementById('debug-producer-key').value;
      const headers = document.getElementById('debug-producer-headers').value;
      const subject = document.getElementById('debug-producer-subject').value.trim();
      const sent = subject === ''
        ? await Zq.native.produce(target[0], target[1], key, value, headers)
        : await Zq.native.produceWithSchema({
          connection: target[0], topic: target[1], key, value, headers, subject,
        });
      if (!sent) return;
      Zq.i18n.setText(document.getElementById('debug-producer-info'), 'debug.produced',
        // A partition and an offset are names of a place, written as Kafka writes them.
        { partition: String(sent.Partition), offset: String(sent.Offset) });
    },

    async startConsumer(startButton) {
      Zq.dom.clear(document.querySelector('#consumer-data tbody'));
      await Zq.viewer.stop();
      const group = document.getElementById('debug-consumer-groupid').value;
      const target = await Zq.cluster.target();
      if (!target) return;
      if (group === '') {
        await Zq.dialogs.warning(Zq.i18n.t('debug.group.missing'));
        return;
      }
      if ((await Zq.native.openConsumer(target[0], target[1], group)) === 1) {
        Zq.ui.setRunning(startButton, true);
      }
    },

    async stopConsumer() {
      if ((await Zq.native.closeConsumer()) === 1) Zq.ui.setRunning(button(), false, 'tool.start');
    },

    // What the native side reports while the test consumer runs.
    addMessage(m) {
      document.querySelector('#consumer-data tbody').prepend(
        Zq.dom.row([m.Offset, m.Partition, cut(m.Value), m.Timestamp, cut(m.Key)]));
    },

    stopped() {
      Zq.ui.setRunning(button(), false, 'tool.start');
    },
  };
})();
