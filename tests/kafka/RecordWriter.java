// Writes records the way the Apache Kafka Java client does, for the tests of what the viewer
// shows: compressed batches of each codec, a tombstone, a null key, headers, and an aborted
// then a committed transaction, all to partition 0 and in that order. The committed transaction
// is the last thing written, so the partition ends with a transaction marker.
//
//   java -cp "<kafka libs>/*" RecordWriter.java BOOTSTRAP TOPIC

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Properties;

import org.apache.kafka.clients.producer.KafkaProducer;
import org.apache.kafka.clients.producer.ProducerRecord;
import org.apache.kafka.common.header.internals.RecordHeader;
import org.apache.kafka.common.serialization.StringSerializer;

public class RecordWriter {
  static KafkaProducer<String, String> producer(String bootstrap, String compression,
                                                String transactionalId) {
    Properties props = new Properties();
    props.put("bootstrap.servers", bootstrap);
    props.put("compression.type", compression);
    props.put("linger.ms", "100");
    props.put("key.serializer", StringSerializer.class.getName());
    props.put("value.serializer", StringSerializer.class.getName());
    if (transactionalId != null) props.put("transactional.id", transactionalId);
    return new KafkaProducer<>(props);
  }

  public static void main(String[] args) throws Exception {
    String bootstrap = args[0];
    String topic = args[1];
    // Two records per codec, sent together so that they share one compressed batch.
    for (String codec : List.of("gzip", "zstd", "lz4", "snappy")) {
      try (var p = producer(bootstrap, codec, null)) {
        p.send(new ProducerRecord<>(topic, 0, codec + "-key", codec + "-1"));
        p.send(new ProducerRecord<>(topic, 0, codec + "-key", codec + "-2"));
        p.flush();
      }
    }
    try (var p = producer(bootstrap, "none", null)) {
      p.send(new ProducerRecord<>(topic, 0, "tombstone-key", null)).get();
      p.send(new ProducerRecord<>(topic, 0, null, "no-key")).get();
      var headers = List.of(
          new RecordHeader("trace", "t-1".getBytes(StandardCharsets.UTF_8)),
          new RecordHeader("trace", "t-2".getBytes(StandardCharsets.UTF_8)),
          new RecordHeader("empty", (byte[]) null));
      p.send(new ProducerRecord<String, String>(topic, 0, null, "headers-key", "with-headers",
          new java.util.ArrayList<>(headers))).get();
    }
    try (var p = producer(bootstrap, "none", "record-writer-" + topic)) {
      p.initTransactions();
      p.beginTransaction();
      // Written to the log before the abort, which the reader must then skip.
      p.send(new ProducerRecord<>(topic, 0, "tx-key", "aborted")).get();
      p.abortTransaction();
      p.beginTransaction();
      p.send(new ProducerRecord<>(topic, 0, "tx-key", "committed"));
      p.commitTransaction();
    }
  }
}
